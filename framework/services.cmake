# The desktop services: dialogs, menus, tray, notifications, the opener, site
# data, single instance, deep links and start at login. Interfaces in include/,
# the Linux desktop backend in gtk/, in-memory twins in headless/.

find_package(nlohmann_json 3.10 REQUIRED)
pkg_check_modules(SERVICES_GTK REQUIRED IMPORTED_TARGET
  gtk+-3.0 gtk+-unix-print-3.0 webkit2gtk-4.1 gio-unix-2.0 libsoup-3.0 ayatana-appindicator3-0.1)

set(_fw ${CMAKE_CURRENT_LIST_DIR})

add_library(halvorin_framework_services STATIC
  ${_fw}/src/services/deep_links.cpp
  ${_fw}/src/services/desktop_entry.cpp
  ${_fw}/src/services/dialogs.cpp
  ${_fw}/src/services/menu.cpp
  ${_fw}/src/services/notification_text.cpp
  ${_fw}/src/services/service_plugins.cpp
  ${_fw}/src/services/single_instance_wire.cpp)
halvorin_target_defaults(halvorin_framework_services)
target_include_directories(halvorin_framework_services PUBLIC ${_fw}/include)
target_link_libraries(halvorin_framework_services PUBLIC halvorin_framework PRIVATE nlohmann_json::nlohmann_json)

add_library(halvorin_framework_services_headless STATIC
  ${_fw}/headless/src/autostart.cpp
  ${_fw}/headless/src/cookies.cpp
  ${_fw}/headless/src/dialogs.cpp
  ${_fw}/headless/src/menus.cpp
  ${_fw}/headless/src/notifications.cpp
  ${_fw}/headless/src/opener.cpp
  ${_fw}/headless/src/single_instance.cpp
  ${_fw}/headless/src/tray.cpp)
halvorin_target_defaults(halvorin_framework_services_headless)
halvorin_precompile(halvorin_framework_services_headless)
target_include_directories(halvorin_framework_services_headless PUBLIC ${_fw}/headless/include)
target_link_libraries(halvorin_framework_services_headless PUBLIC halvorin_framework_services halvorin_framework_headless)

# The single-instance channel alone, without GTK: the small front program
# that hands later launches over links only this.
add_library(halvorin_framework_instance STATIC
  ${_fw}/gtk/src/single_instance.cpp
  ${_fw}/gtk/src/xdg_folders.cpp)
halvorin_target_defaults(halvorin_framework_instance)
target_include_directories(halvorin_framework_instance PUBLIC ${_fw}/gtk/include)
target_link_libraries(halvorin_framework_instance PUBLIC halvorin_framework_services Threads::Threads)

add_library(halvorin_framework_services_gtk STATIC
  ${_fw}/gtk/src/autostart.cpp
  ${_fw}/gtk/src/cookies.cpp
  ${_fw}/gtk/src/desktop_services.cpp
  ${_fw}/gtk/src/dialogs.cpp
  ${_fw}/gtk/src/main_thread.cpp
  ${_fw}/gtk/src/menus.cpp
  ${_fw}/gtk/src/notifications.cpp
  ${_fw}/gtk/src/opener.cpp
  ${_fw}/gtk/src/page_dialog_gate.cpp
  ${_fw}/gtk/src/page_dialogs.cpp
  ${_fw}/gtk/src/web_policy.cpp
  ${_fw}/gtk/src/tray.cpp
  ${_fw}/gtk/src/url_handler.cpp)
halvorin_target_defaults(halvorin_framework_services_gtk)
halvorin_precompile(halvorin_framework_services_gtk)
target_include_directories(halvorin_framework_services_gtk PUBLIC ${_fw}/gtk/include)
target_link_libraries(halvorin_framework_services_gtk
  PUBLIC halvorin_framework_services halvorin_framework_instance halvorin_framework_gtk Threads::Threads
  PRIVATE PkgConfig::SERVICES_GTK)

# Run by scripts/run: registers the shell for its "halvorin" links.
add_executable(halvorin-install-url-handler ${_fw}/gtk/tools/install_url_handler.cpp)
halvorin_target_defaults(halvorin-install-url-handler)
target_link_libraries(halvorin-install-url-handler PRIVATE halvorin_framework_services_gtk)

halvorin_add_tests(framework_services_tests
  SOURCES
    ${_fw}/tests/services/desktop_entry_test.cpp
    ${_fw}/tests/services/menu_model_test.cpp
    ${_fw}/tests/services/deep_links_test.cpp
    ${_fw}/tests/services/headless_services_test.cpp
    ${_fw}/tests/services/autostart_test.cpp
    ${_fw}/tests/services/single_instance_test.cpp
    ${_fw}/tests/services/service_plugins_test.cpp
    ${_fw}/tests/services/twin_contract_test.cpp
    ${_fw}/tests/services/headless_twin_test.cpp
    ${_fw}/gtk/tests/services/page_dialog_gate_test.cpp
    ${_fw}/gtk/tests/services/own_load_test.cpp
  LIBS halvorin_framework_services_headless halvorin_framework_services_gtk halvorin_framework_headless
  LABELS framework THREADED)
target_include_directories(framework_services_tests PRIVATE ${_fw}/tests)
target_compile_definitions(framework_services_tests PRIVATE
  HALVORIN_INSTANCE_HELPER="$<TARGET_FILE:framework_services_instance_helper>")
add_dependencies(framework_services_tests framework_services_instance_helper)

# Tests on the real desktop: each its own ctest. Window tests need the display
# and session bus that scripts/test provides; bus tests start a private bus of
# their own so that parallel tests never share a well-known name.
add_executable(framework_services_gtk_tests
  ${_fw}/gtk/tests/services/gtk_dialogs_test.cpp
  ${_fw}/gtk/tests/services/gtk_menus_test.cpp
  ${_fw}/gtk/tests/services/gtk_cookies_test.cpp
  ${_fw}/gtk/tests/services/gtk_policy_test.cpp
  ${_fw}/gtk/tests/services/gtk_notifications_test.cpp
  ${_fw}/gtk/tests/services/gtk_tray_test.cpp
  ${_fw}/gtk/tests/services/gtk_opener_test.cpp
  ${_fw}/gtk/tests/services/gtk_desktop_app_test.cpp
  ${_fw}/gtk/tests/services/gtk_twin_test.cpp
  ${_fw}/tests/services/twin_contract_test.cpp
  ${_fw}/gtk/tests/services/gtk_test_main.cpp)
halvorin_target_defaults(framework_services_gtk_tests)
target_link_libraries(framework_services_gtk_tests PRIVATE
  halvorin_framework_services_gtk PkgConfig::SERVICES_GTK GTest::gtest GTest::gmock)

add_executable(framework_services_instance_helper ${_fw}/tests/services/instance_helper.cpp)
halvorin_target_defaults(framework_services_instance_helper)
target_link_libraries(framework_services_instance_helper PRIVATE halvorin_framework_services_gtk)

function(halvorin_services_gtk_test name filter)
  cmake_parse_arguments(G "OWN_BUS" "" "" ${ARGN})
  set(command $<TARGET_FILE:framework_services_gtk_tests> --gtest_filter=${filter})
  if(G_OWN_BUS)
    set(command dbus-run-session --config-file=${_fw}/gtk/tests/services/private-bus.conf -- ${command})
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES LABELS gtk TIMEOUT 120
    ENVIRONMENT "HALVORIN_INSTANCE_HELPER=$<TARGET_FILE:framework_services_instance_helper>")
endfunction()

halvorin_services_gtk_test(gtk_dialog_message_plain_text "GtkDialogs.MessageShowsPlainTextAndGivesTheChosenButton")
halvorin_services_gtk_test(gtk_dialog_message_from_worker "GtkDialogs.MessageFromAWorkerRunsOnTheMainThread")
halvorin_services_gtk_test(gtk_dialog_save "GtkDialogs.Save*")
halvorin_services_gtk_test(gtk_dialog_own_windows "GtkDialogs.EachDialogIsItsWindowsAloneAndNoneWaitsForAnother")
halvorin_services_gtk_test(gtk_menu_bar "GtkMenus.*")
halvorin_services_gtk_test(gtk_menu_keys "GtkMenusKeys.*")
halvorin_services_gtk_test(gtk_cookies_shared "GtkCookies.SharedByTwoWebViews")
halvorin_services_gtk_test(gtk_cookies_restart "GtkCookies.KeptAcrossARestartOfTheDataManager")
halvorin_services_gtk_test(gtk_cookies_clear "GtkCookies.ClearRemovesEverything")
halvorin_services_gtk_test(gtk_policy_rules "GtkPolicy.*")
halvorin_services_gtk_test(gtk_policy_new_window "GtkPolicyView.WindowOpenIsReportedAndRefused")
halvorin_services_gtk_test(gtk_policy_user_media_allowed "GtkPolicyView.UserMediaIsAskedAsMicrophoneThenCamera")
halvorin_services_gtk_test(gtk_policy_user_media_refused "GtkPolicyView.UserMediaIsRefusedWhenEitherKindIsRefused")
halvorin_services_gtk_test(gtk_policy_download_cancelled "GtkPolicyView.CancelledDownloadIsNotAFailure")
halvorin_services_gtk_test(gtk_policy_download_saved "GtkPolicyView.DownloadGoesToTheChosenPath")
halvorin_services_gtk_test(gtk_policy_page_dialog "GtkPolicyView.WhileAPagesDialogIsUpOnlyAnotherDialogOfItIsRefused")
halvorin_services_gtk_test(gtk_policy_page_prompts "GtkPolicyView.BothPromptsOfOneMediaRequestAreThePagesWindows")
halvorin_services_gtk_test(gtk_notifications "GtkNotifications.*" OWN_BUS)
halvorin_services_gtk_test(gtk_tray "GtkTray.*" OWN_BUS)
halvorin_services_gtk_test(gtk_opener_default_handler "GtkOpener.OpensWithTheRegisteredHandlerWithoutAShell")
halvorin_services_gtk_test(gtk_desktop_entry_exec "GtkDesktopEntry.*")
halvorin_services_gtk_test(gtk_opener_failure_to_caller
  "GtkOpener.ALaunchThatFailsOnTheMainThreadIsReportedToTheCallerAlone" OWN_BUS)
halvorin_services_gtk_test(gtk_app_menu_events "GtkDesktopApp.MenuChoicesBecomeMenuRunEvents")
halvorin_services_gtk_test(gtk_app_policy_handlers "GtkDesktopApp.TheWindowsHandlersGetPermissionAndDownloadQuestions")
# The backends' shared contract on the GTK twin, one ctest per suite.
foreach(suite Window Event Menu Tray Notification Dialog Cookie)
  string(TOLOWER ${suite} lower)
  halvorin_services_gtk_test(gtk_twin_${lower} "Gtk/${suite}Contract.*" OWN_BUS)
endforeach()
