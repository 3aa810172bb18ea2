/*
 * Follows a launcher update through its checks: a signed manifest, its sequence against the stored
 * state, and the files it lists. Manifest tests change one valid JSON manifest, sign it with a
 * test key and compare the outcome as a word, so a table can name the expected error. Inputs that
 * break several rules at once fix the order of the checks, which callers see through the error
 * they get. Time, trusted keys, shell version and store come from an UpdateContext, so results
 * don't depend on the machine's clock. Tests of the state file, pruning and loading work in a
 * temporary folder.
 */
#include "halvorin/core/launcher_update.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "minisign_signer.hpp"
#include "test_files.hpp"

namespace halvorin {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using E = LauncherUpdateError;

// The clock for the tests, in seconds. Manifest times are written as offsets from it.
constexpr std::uint64_t kNow = 1'800'000'000;
const std::string kPage = "<!doctype html><script src=\"app.js\"></script>";

// Takes the size and digest as given, so a test can declare values that match no real bytes.
ordered_json file_entry(const std::string& path, std::uint64_t size, const std::string& sha) {
    return {{"path", path}, {"size", size}, {"sha256", sha}};
}

// Derives the size and digest from real bytes, giving an entry that is true for them.
ordered_json entry_for(const std::string& path, const std::string& bytes) {
    return file_entry(path, bytes.size(), sha256_hex(bytes));
}

// Has the form of a digest, 64 lower-case hex digits, but belongs to no content. That is enough
// here, since verify_manifest is given no file bytes.
const std::string kSomeSha(64, 'a');

// A manifest that passes every rule, so a changed copy fails for its change alone. The shell range
// ends at 0.3.4, exactly the context's version, and the window runs from one hour before kNow to
// 30 days after it.
ordered_json base_manifest() {
    return {
        {"kind", "halvorin-launcher-update"},
        {"format", 1},
        {"sequence", 10},
        {"issued", kNow - 3600},
        {"expires", kNow + 30 * 86'400},
        {"shell", {{"min", "0.3.0"}, {"max", "0.3.4"}}},
        {"stores", ordered_json::array({"direct"})},
        {"revoke", false},
        {"files", ordered_json::array({entry_for("index.html", kPage), file_entry("assets/app.js", 12, kSomeSha)})},
    };
}

// A store folder, its files by name.
struct TempFolder {
    test::TempDir dir{"halvorin-lu"};
    // Refers to the path inside dir, so dir must stay declared first.
    const fs::path& path = dir.path();

    void write(const std::string& name, std::string_view bytes) const { test::write_file(path / name, bytes); }
    std::string read(const std::string& name) const { return test::read_file(path / name); }
    // Lists folders as well as files, sorted, so that a comparison covers the whole content of the
    // folder.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

struct ManifestTest : ::testing::Test {
    test::SigningKey key = test::make_signing_key(11);
    // An active context: one trusted key, the direct store and shell 0.3.4. Tests that need a
    // different one add to it or alter a copy.
    UpdateContext context{{key.public_key}, "keys-v1", 5, kNow, VersionTriple{0, 3, 4}, StoreChannel::direct};

    // Signs whatever text it is given, valid or not, so a refusal comes from the text and not from
    // a wrong signature.
    Result<Manifest, LauncherUpdateError> verify_text(const std::string& text) {
        return verify_manifest(&context, text, test::sign_minisign(key, text));
    }
    Result<Manifest, LauncherUpdateError> verify(const ordered_json& manifest) { return verify_text(manifest.dump()); }
};

// Puts success and failure in one form, the word "accepted" or the error's name.
std::string outcome(const Result<Manifest, LauncherUpdateError>& result) {
    return result ? "accepted" : std::string(launcher_update_error_text(result.error()));
}

TEST_F(ManifestTest, RulesInOrder) {
    using Change = std::function<void(ordered_json&)>;
    // The returned change runs after this call has ended, so it captures the two times by value.
    const auto set_window = [](std::uint64_t issued, std::uint64_t expires) {
        return Change([=](ordered_json& m) {
            m["issued"] = issued;
            m["expires"] = expires;
        });
    };
    // Builds count files of 4 MiB each, index.html first, plus one of extra bytes when that is not
    // 0. Four files make 16,777,216 bytes, the largest total accepted; one further byte gives
    // TooBig.
    const auto big_files = [](int count, std::uint64_t extra) {
        return Change([=](ordered_json& m) {
            auto files = ordered_json::array({file_entry("index.html", 4'194'304, kSomeSha)});
            for (int i = 1; i < count; ++i) files.push_back(file_entry("f" + std::to_string(i) + ".js", 4'194'304, kSomeSha));
            if (extra > 0) files.push_back(file_entry("extra.css", extra, kSomeSha));
            m["files"] = files;
        });
    };
    // Rows with two breaches show which check runs first. An expired manifest without stores gives
    // Expired, so time comes before store. A bad path with a bad digest gives Path, and a bad
    // digest with size 0 gives Manifest instead of TooBig. Within an entry the order is therefore
    // path, digest, size.
    struct Case {
        const char* name;
        Change change;
        const char* want;
    };
    // Time limits are tested one second apart. A lifetime of 15,552,000 seconds, which is 180
    // days, passes and one second more fails. The expiry itself is exclusive: with expires = kNow
    // the manifest has expired, with kNow + 1 it has not. The issue time may lie up to 86,400
    // seconds ahead, inclusive. Sequences run from 1 to 2^53 - 1, and store names must match in
    // case.
    const Case cases[] = {
        {"as built", [](ordered_json&) {}, "accepted"},
        {"extra member", [](ordered_json& m) { m["comment"] = "x"; }, "Manifest"},
        {"missing member", [](ordered_json& m) { m.erase("revoke"); }, "Manifest"},
        {"other kind", [](ordered_json& m) { m["kind"] = "halvorin-launcher"; }, "Manifest"},
        {"format 2", [](ordered_json& m) { m["format"] = 2; }, "Manifest"},
        {"format 1.0", [](ordered_json& m) { m["format"] = 1.0; }, "Manifest"},
        {"format as text", [](ordered_json& m) { m["format"] = "1"; }, "Manifest"},
        {"sequence 0", [](ordered_json& m) { m["sequence"] = 0; }, "Manifest"},
        {"sequence 2^53-1", [](ordered_json& m) { m["sequence"] = 9'007'199'254'740'991ULL; }, "accepted"},
        {"sequence 2^53", [](ordered_json& m) { m["sequence"] = 9'007'199'254'740'992ULL; }, "Manifest"},
        {"sequence negative", [](ordered_json& m) { m["sequence"] = -1; }, "Manifest"},
        {"issued = expires", set_window(kNow - 10, kNow - 10), "Manifest"},
        {"issued > expires", set_window(kNow + 10, kNow - 10), "Manifest"},
        {"180 days", set_window(kNow - 10, kNow - 10 + 15'552'000), "accepted"},
        {"180 days + 1 s", set_window(kNow - 10, kNow - 9 + 15'552'000), "Manifest"},
        {"now = expires - 1", set_window(kNow - 10, kNow + 1), "accepted"},
        {"now = expires", set_window(kNow - 10, kNow), "Expired"},
        {"issued = now + 1 day", set_window(kNow + 86'400, kNow + 90'000), "accepted"},
        {"issued = now + 1 day + 1 s", set_window(kNow + 86'401, kNow + 90'000), "Expired"},
        {"appstore and direct", [](ordered_json& m) { m["stores"] = ordered_json::array({"appstore", "direct"}); }, "accepted"},
        {"Direct", [](ordered_json& m) { m["stores"] = ordered_json::array({"Direct"}); }, "Store"},
        {"no stores", [](ordered_json& m) { m["stores"] = ordered_json::array(); }, "Store"},
        {"store not a text", [](ordered_json& m) { m["stores"] = ordered_json::array({1}); }, "Manifest"},
        {"expired before store", [&](ordered_json& m) { set_window(kNow - 10, kNow)(m); m["stores"] = ordered_json::array(); }, "Expired"},
        {"revoke without files skips shell",
         [](ordered_json& m) {
             // A revoking manifest must list no files; leaving the two base entries in place gives
             // Manifest, as a later row shows.
             m["revoke"] = true;
             m["files"] = ordered_json::array();
             // Neither value would pass otherwise: 9.0.0 is above the running 0.3.4, and "bad" is
             // no version. Acceptance proves that the range is not read when revoking.
             m["shell"] = {{"min", "9.0.0"}, {"max", "bad"}};
         },
         "accepted"},
        {"revoke with a file", [](ordered_json& m) { m["revoke"] = true; }, "Manifest"},
        {"revoke still needs the store", [](ordered_json& m) { m["revoke"] = true; m["files"] = ordered_json::array(); m["stores"] = ordered_json::array({"play"}); }, "Store"},
        {"revoke as text", [](ordered_json& m) { m["revoke"] = "false"; }, "Manifest"},
        {"shell above max", [](ordered_json& m) { m["shell"]["max"] = "0.3.3"; }, "Shell"},
        {"shell below min", [](ordered_json& m) { m["shell"]["min"] = "0.3.5"; }, "Shell"},
        {"shell exactly min and max", [](ordered_json& m) { m["shell"] = {{"min", "0.3.4"}, {"max", "0.3.4"}}; }, "accepted"},
        {"min 0.3", [](ordered_json& m) { m["shell"]["min"] = "0.3"; }, "Manifest"},
        {"shell extra member", [](ordered_json& m) { m["shell"]["note"] = "x"; }, "Manifest"},
        {"no files", [](ordered_json& m) { m["files"] = ordered_json::array(); }, "Manifest"},
        {"App.js after app.js",
         [](ordered_json& m) { m["files"].push_back(file_entry("app.js", 1, kSomeSha)); m["files"].push_back(file_entry("App.js", 1, kSomeSha)); },
         "Path"},
        {"a/index.html", [](ordered_json& m) { m["files"].push_back(file_entry("a/index.html", 1, kSomeSha)); }, "Path"},
        {"bad path before bad sha", [](ordered_json& m) { m["files"].push_back(file_entry("../x.js", 0, "X")); }, "Path"},
        {"no index.html", [](ordered_json& m) { m["files"].erase(0); }, "Manifest"},
        {"upper-case sha256", [](ordered_json& m) { m["files"][1]["sha256"] = std::string(64, 'A'); }, "Manifest"},
        {"short sha256", [](ordered_json& m) { m["files"][1]["sha256"] = std::string(63, 'a'); }, "Manifest"},
        {"sha before size", [](ordered_json& m) { m["files"][1]["sha256"] = "x"; m["files"][1]["size"] = 0; }, "Manifest"},
        {"size 0", [](ordered_json& m) { m["files"][1]["size"] = 0; }, "TooBig"},
        {"size 4 MiB", [](ordered_json& m) { m["files"][1]["size"] = 4'194'304; }, "accepted"},
        {"size 4 MiB + 1", [](ordered_json& m) { m["files"][1]["size"] = 4'194'305; }, "TooBig"},
        {"size as text", [](ordered_json& m) { m["files"][1]["size"] = "12"; }, "Manifest"},
        {"entry extra member", [](ordered_json& m) { m["files"][1]["mode"] = 420; }, "Manifest"},
        {"entry not an object", [](ordered_json& m) { m["files"].push_back("x.js"); }, "Manifest"},
        {"four 4 MiB files", big_files(4, 0), "accepted"},
        {"four 4 MiB files and one byte", big_files(4, 1), "TooBig"},
        {"512 files",
         [](ordered_json& m) { for (int i = 2; i < 512; ++i) m["files"].push_back(file_entry("f" + std::to_string(i) + ".js", 1, kSomeSha)); },
         "accepted"},
        {"513 files",
         [](ordered_json& m) { for (int i = 2; i < 513; ++i) m["files"].push_back(file_entry("f" + std::to_string(i) + ".js", 1, kSomeSha)); },
         "Manifest"},
    };
    for (const auto& c : cases) {
        // Each row starts from a new copy, so changes don't add up. The copy already holds two
        // files, which is why the count rows start at i = 2: going up to 511 adds 510 files and
        // makes 512.
        auto manifest = base_manifest();
        c.change(manifest);
        EXPECT_EQ(outcome(verify(manifest)), c.want) << c.name;
    }
}

TEST_F(ManifestTest, AcceptedManifestCarriesItsValues) {
    const auto result = verify(base_manifest());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, "halvorin-launcher-update");
    EXPECT_EQ(result->sequence, 10u);
    // The version range is carried as the text of the manifest, not as parsed numbers.
    EXPECT_EQ(result->shell.max, "0.3.4");
    EXPECT_EQ(result->stores, std::vector<std::string>{"direct"});
    ASSERT_EQ(result->files.size(), 2u);
    // Files keep the order of the manifest, and the later indexes rely on it.
    EXPECT_EQ(result->files[0].path, "index.html");
    EXPECT_EQ(result->files[0].size, kPage.size());
    EXPECT_EQ(result->files[1].sha256, kSomeSha);
}

TEST_F(ManifestTest, JsonTextRules) {
    const std::string text = base_manifest().dump();
    // White space around the object is allowed, as long as it was there when the text was signed.
    EXPECT_TRUE(verify_text(" \n" + text + "\n\t "));
    const std::string broken[] = {
        text + "x",
        text + text,
        "[" + text + "]",
        text.substr(0, text.size() - 1),
        "{\"format\":1," + text.substr(1),  // a member given twice
        "\xef\xbb\xbf" + text,              // byte order mark
    };
    // Every text here carries a valid signature of its own, so "Manifest" means that the JSON
    // rules refused it.
    for (const auto& b : broken) EXPECT_EQ(outcome(verify_text(b)), "Manifest") << b;
}

TEST_F(ManifestTest, SizeLimitComesBeforeTheSignature) {
    std::string text = base_manifest().dump();
    // Padding with spaces keeps the JSON valid, so size is the one thing tested. Exactly 131,072
    // bytes still pass.
    text.resize(131'072, ' ');
    EXPECT_TRUE(verify_text(text));

    text.push_back(' ');
    EXPECT_EQ(outcome(verify_text(text)), "TooBig");
    // An empty signature would give Signature if it were looked at first. TooBig shows that the
    // length is checked before it.
    EXPECT_EQ(outcome(verify_manifest(&context, text, "")), "TooBig");
}

TEST_F(ManifestTest, SignatureMustVerifyWithATrustedKey) {
    const std::string text = base_manifest().dump();
    // A different seed gives a different key, which the context does not trust yet.
    const auto other = test::make_signing_key(12);
    const std::string by_other = test::sign_minisign(other, text);
    EXPECT_EQ(outcome(verify_manifest(&context, text, by_other)), "Signature");

    // The same signature verifies once its key is trusted too, later in the list.
    context.keys.push_back(other.public_key);
    EXPECT_TRUE(verify_manifest(&context, text, by_other));

    test::SignOptions legacy;
    legacy.legacy = true;
    // The legacy form is refused although the key is trusted and the text is unchanged.
    EXPECT_EQ(outcome(verify_manifest(&context, text, test::sign_minisign(key, text, legacy))), "Signature");

    test::SignOptions long_comment;
    // A minisign signature does not cover its untrusted comment, so this refusal has to come from
    // the form of the signature text, not from the cryptography.
    long_comment.untrusted_comment = std::string(4096, 'x');
    EXPECT_EQ(outcome(verify_manifest(&context, text, test::sign_minisign(key, text, long_comment))), "Signature");

    const std::string good = test::sign_minisign(key, text);
    EXPECT_EQ(outcome(verify_manifest(&context, text, good + "\xff")), "Signature");
    EXPECT_EQ(outcome(verify_manifest(&context, text, "")), "Signature");
    // One trailing space would not matter to the JSON parser, but the signature covers the exact
    // bytes.
    EXPECT_EQ(outcome(verify_manifest(&context, text + " ", good)), "Signature");
}

TEST_F(ManifestTest, UnsignedTextIsNeverRead) {
    // Broken JSON with another text's signature is a signature failure, not a
    // manifest failure: nothing is parsed before the signature verifies.
    const std::string signature = test::sign_minisign(key, base_manifest().dump());
    EXPECT_EQ(outcome(verify_manifest(&context, "{not json", signature)), "Signature");
}

TEST_F(ManifestTest, InactiveContextIsOff) {
    const std::string text = base_manifest().dump();
    const std::string signature = test::sign_minisign(key, text);
    EXPECT_EQ(outcome(verify_manifest(nullptr, text, signature)), "Off");

    // Altered as a copy, so the fixture's context stays active for the checks that follow. A
    // context without keys counts as inactive, just like a null one.
    auto no_keys = context;
    no_keys.keys.clear();
    EXPECT_EQ(outcome(verify_manifest(&no_keys, text, signature)), "Off");

    auto appstore = context;
    appstore.store = StoreChannel::appstore;
    // The text is longer than the 131,072-byte limit, yet the result is Off: whether updates are
    // active is decided before the size is looked at.
    EXPECT_EQ(outcome(verify_manifest(&appstore, std::string(200'000, ' '), signature)), "Off");
}

TEST(ManifestFromTool, ManifestSignedByMinisignIsAccepted) {
    // Key, manifest and signature are read from stored test data and not made by the test signer.
    // A mistake shared by signer and verifier would pass the other tests but not this one.
    const auto key = minisign::parse_public_key(test::read_test_data("launcher_update/test.pub"));
    ASSERT_TRUE(key);
    // The stored manifest has fixed times, so this clock has to lie within its window. Changing
    // either one can turn the result into Expired.
    const UpdateContext context{{*key}, "k", 0, 1'800'000'000, VersionTriple{0, 3, 4}, StoreChannel::direct};
    const auto manifest = test::read_test_data("launcher_update/manifest.json");
    const auto result =
        verify_manifest(&context, manifest, test::read_test_data("launcher_update/manifest.json.minisig"));
    ASSERT_TRUE(result) << launcher_update_error_text(result.error());
    EXPECT_EQ(result->sequence, 42u);
    EXPECT_EQ(result->stores, (std::vector<std::string>{"appstore", "direct"}));

    const auto legacy =
        verify_manifest(&context, manifest, test::read_test_data("launcher_update/manifest.json.legacy.minisig"));
    ASSERT_FALSE(legacy);
    // The legacy signature belongs to the same manifest, so its format is what gets refused.
    EXPECT_EQ(legacy.error(), E::Signature);
}

TEST(ErrorText, IsTheName) {
    const std::pair<E, const char*> cases[] = {
        {E::Off, "Off"},           {E::TooBig, "TooBig"},   {E::Signature, "Signature"},
        {E::Manifest, "Manifest"}, {E::Expired, "Expired"}, {E::Shell, "Shell"},
        {E::Store, "Store"},       {E::NotNewer, "NotNewer"}, {E::EmbeddedNewer, "EmbeddedNewer"},
        {E::Path, "Path"},         {E::Content, "Content"}, {E::Hash, "Hash"},
        {E::Missing, "Missing"},   {E::Disk, "Disk"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(launcher_update_error_text(code), text);
    // Pins the number as well as the names, so a code inserted before Disk makes this test fail.
    EXPECT_EQ(static_cast<int>(E::Disk), 13);
}

TEST(UpdateSequence, HighestFailedAndBuiltInPages) {
    const auto key = test::make_signing_key(1);
    UpdateContext context{{key.public_key}, "k", 7, kNow, VersionTriple{0, 3, 4}, StoreChannel::direct};
    // The keys text and the highest sequence match the context and the table below: 7 has been
    // seen, and 20 has failed before.
    State state = fresh_update_state("k");
    state.highest = 7;
    state.failed = {20};
    struct Case {
        std::uint64_t embedded, sequence;
        bool force;
        std::optional<E> want;
    };
    // A sequence must exceed the highest one seen, so 7 is refused and 8 passes. A failed one, 20,
    // stays refused even with force. Force lifts just the comparison with the built-in pages: with
    // embedded 8, sequence 8 is refused without it and accepted with it. Embedded 7 lets 8
    // through, so the built-in sequence has to be strictly lower.
    const Case cases[] = {
        {0, 7, false, E::NotNewer},  {0, 8, false, std::nullopt}, {0, 20, false, E::NotNewer},
        {0, 20, true, E::NotNewer},  {8, 8, false, E::EmbeddedNewer}, {8, 8, true, std::nullopt},
        {9, 8, false, E::EmbeddedNewer}, {7, 8, false, std::nullopt}, {0, 0, true, E::NotNewer},
    };
    for (const auto& c : cases) {
        // The context is changed in place, so each row sets its own value before the check.
        context.embedded_sequence = c.embedded;
        const auto result = check_update_sequence(&context, state, c.sequence, c.force);
        if (c.want) {
            ASSERT_FALSE(result) << c.sequence;
            EXPECT_EQ(result.error(), *c.want) << c.embedded << " " << c.sequence;
        } else {
            EXPECT_TRUE(result) << c.embedded << " " << c.sequence;
        }
    }
    EXPECT_EQ(check_update_sequence(nullptr, state, 100, false).error(), E::Off);
    // The last row left embedded_sequence at 0, so 100 would pass with the direct store. The store
    // alone makes this Off.
    context.store = StoreChannel::play;
    EXPECT_EQ(check_update_sequence(&context, state, 100, false).error(), E::Off);
}

// ---- State file ----

TEST(UpdateState, WrittenCompactlyInDeclaredOrderAndReadBack) {
    TempFolder folder;
    State state = fresh_update_state("RWQ key");
    // Compares the whole text, so renaming or reordering a member, or leaving out an empty one,
    // changes the stored format and fails here.
    EXPECT_EQ(update_state_text(state), R"({"keys":"RWQ key","highest":0,"current":null,"boots":0,"failed":[]})");

    state.highest = 12;
    state.current = 12;
    state.boots = 1;
    state.failed = {3, 9};
    ASSERT_TRUE(write_update_state(folder.path, state));
    EXPECT_EQ(folder.read("state.json"), R"({"keys":"RWQ key","highest":12,"current":12,"boots":1,"failed":[3,9]})");

    // The keys text is passed in again because the stored state counts only when it was written
    // for the same keys.
    const State back = read_update_state(folder.path, "RWQ key");
    EXPECT_EQ(back.keys, "RWQ key");
    EXPECT_EQ(back.highest, 12u);
    EXPECT_EQ(back.current, std::optional<std::uint64_t>(12));
    EXPECT_EQ(back.boots, 1u);
    EXPECT_EQ(back.failed, (std::vector<std::uint64_t>{3, 9}));
}

TEST(UpdateState, UnsoundFilesReadAsFresh) {
    // Fresh means the requested keys text with all other members at their starting values.
    const auto fresh = [](const State& s) {
        return s.keys == "k" && s.highest == 0 && !s.current && s.boots == 0 && s.failed.empty();
    };
    struct Case {
        const char* name;
        std::string text;
        bool is_fresh;
    };
    // Just two rows survive. A missing current reads as none, while a missing boots spoils the
    // file. 4294967296 is one more than 32 bits can hold. The last row is valid JSON followed by
    // 65,536 spaces, so its size alone rules it out. A state written for other keys is dropped,
    // and its highest sequence and failures go with it.
    const Case cases[] = {
        {"sound", R"({"keys":"k","highest":4,"current":4,"boots":0,"failed":[]})", false},
        {"current missing", R"( {"keys":"k","highest":4,"boots":0,"failed":[1]} )", false},
        {"other keys", R"({"keys":"k2","highest":4,"current":4,"boots":0,"failed":[]})", true},
        {"extra member", R"({"keys":"k","highest":4,"current":4,"boots":0,"failed":[],"x":1})", true},
        {"boots missing", R"({"keys":"k","highest":4,"current":4,"failed":[]})", true},
        {"boots over 32 bits", R"({"keys":"k","highest":4,"current":4,"boots":4294967296,"failed":[]})", true},
        {"current a text", R"({"keys":"k","highest":4,"current":"4","boots":0,"failed":[]})", true},
        {"failed holds a text", R"({"keys":"k","highest":4,"current":4,"boots":0,"failed":["1"]})", true},
        {"member twice", R"({"keys":"k","highest":4,"highest":5,"current":4,"boots":0,"failed":[]})", true},
        {"trailing text", R"({"keys":"k","highest":4,"current":4,"boots":0,"failed":[]}x)", true},
        {"not an object", "[]", true},
        {"empty", "", true},
        {"too large", R"({"keys":"k","highest":4,"current":4,"boots":0,"failed":[]})" + std::string(65'536, ' '), true},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps one row's file from being read by the next.
        TempFolder folder;
        folder.write("state.json", c.text);
        EXPECT_EQ(fresh(read_update_state(folder.path, "k")), c.is_fresh) << c.name;
    }
    TempFolder empty;
    EXPECT_TRUE(fresh(read_update_state(empty.path, "k")));
    // Reading has no side effect: the fresh state lives in memory until something writes it.
    EXPECT_TRUE(empty.names().empty()) << "a fresh state is not written";
}

TEST(UpdateState, WriteFailuresAreDisk) {
    TempFolder folder;
    // The keys text alone takes 65,536 bytes, so the file would be too large to read back and
    // would count as fresh.
    State big = fresh_update_state(std::string(65'536, 'k'));
    EXPECT_EQ(write_update_state(folder.path, big).error(), E::Disk);
    // The size is checked before a file is opened, so not even a temporary is left.
    EXPECT_TRUE(folder.names().empty());

    // A plain file in the middle of the path stops the folder from being created, and this too is
    // reported as Disk.
    folder.write("plain-file", "x");
    EXPECT_EQ(write_update_state(folder.path / "plain-file" / "sub", fresh_update_state("k")).error(), E::Disk);
}

TEST(UpdateState, MarkFailedKeepsTheLast32AndPrunes) {
    TempFolder folder;
    State state = fresh_update_state("k");
    // Fills the list to its limit of 32, so that the next failure has to push one out.
    for (std::uint64_t s = 1; s <= 32; ++s) state.failed.push_back(s);
    state.highest = 40;
    state.current = 40;
    state.boots = 2;
    for (const auto* name : {"m-40.json", "m-40.sig", "f-abc", "new.tmp"}) folder.write(name, "x");

    // Adding 50 makes 33 entries and the oldest, 1, is dropped, which leaves 2 to 32 and 50. The
    // failure also raises highest from 40 to 50, clears current and resets boots.
    mark_update_failed(folder.path, state, 50);
    const State after = read_update_state(folder.path, "k");
    ASSERT_EQ(after.failed.size(), 32u);
    EXPECT_EQ(after.failed.front(), 2u);
    EXPECT_EQ(after.failed.back(), 50u);
    EXPECT_EQ(after.highest, 50u);
    EXPECT_FALSE(after.current);
    EXPECT_EQ(after.boots, 0u);
    // With current cleared, the files of update 40 belong to nothing any more and go along with
    // the leftovers.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"state.json"});

    // Already listed: not appended again, and "highest" never goes down.
    mark_update_failed(folder.path, after, 7);
    // Results are read back from disk, because the state passed in is const and cannot show the
    // change.
    const State again = read_update_state(folder.path, "k");
    EXPECT_EQ(again.failed, after.failed);
    EXPECT_EQ(again.highest, 50u);
}

TEST(UpdateState, MarkFailedPrunesNothingWhenTheStateCannotBeWritten) {
    TempFolder folder;
    // A non-empty folder under the state file's name makes the final rename fail.
    fs::create_directory(folder.path / "state.json");
    folder.write("state.json/keep", "x");
    folder.write("m-4.json", "x");
    folder.write("f-abc", "x");
    // The call reports nothing to check. Its order matters: the state is written first and files
    // are deleted after that succeeds, so a failure that could not be recorded costs no files.
    mark_update_failed(folder.path, fresh_update_state("k"), 4);
    EXPECT_TRUE(fs::exists(folder.path / "m-4.json"));
    EXPECT_TRUE(fs::exists(folder.path / "f-abc"));
}

TEST(Prune, KeepsOnlyTheManifestsFilesAndState) {
    TempFolder folder;
    Manifest manifest;
    manifest.sequence = 9;
    // Two paths share the digest of b's, and files are stored by digest, so three entries need
    // just two stored files.
    manifest.files = {{"index.html", 1, std::string(64, 'a')},
                      {"a.js", 1, std::string(64, 'b')},
                      {"b.js", 1, std::string(64, 'b')}};
    const std::vector<std::string> kept{"f-" + std::string(64, 'a'), "f-" + std::string(64, 'b'), "m-9.json",
                                        "m-9.sig", "state.json"};
    for (const auto& name : kept) folder.write(name, "x");
    // Holds an older update's manifest and signature, an unlisted launcher file, a temporary and
    // an unrelated file. Whatever the manifest does not name is removed, not just names of a known
    // form.
    for (const auto* name : {"m-8.json", "m-8.sig", "f-old", "new.tmp", "stray.txt"}) folder.write(name, "x");
    fs::create_directory(folder.path / "sub");
    folder.write("sub/inner", "x");

    prune_launcher_files(folder.path, &manifest);
    auto expected = kept;
    expected.push_back("sub");  // a folder cannot be removed as a file
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);

    // Without a manifest nothing but the state file is worth keeping. The folder survives because
    // it cannot be removed as a file.
    prune_launcher_files(folder.path, nullptr);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"state.json", "sub"}));

    prune_launcher_files(folder.path / "missing", nullptr);  // nothing to list, nothing happens
}

TEST(FileNames, UseTheDecimalSequenceAndTheDigestText) {
    EXPECT_EQ(launcher_update::manifest_file_name(42), "m-42.json");
    // This is 2^53 - 1, the largest sequence a manifest may carry; it must come out in full
    // digits.
    EXPECT_EQ(launcher_update::signature_file_name(9'007'199'254'740'991ULL), "m-9007199254740991.sig");
    EXPECT_EQ(launcher_update::launcher_file_name(kSomeSha), "f-" + kSomeSha);
}

// ---- Launcher file checks ----

TEST(LauncherFileKind, PathRule) {
    using K = LauncherFileKind;
    // An empty kind means that the path is refused. The kind follows from the name alone, without
    // a look at the content.
    struct Case {
        std::string path;
        std::optional<K> want;
    };
    // The single page is index.html at the top level, in lower case. Other files need a known
    // lower-case extension, and "jpeg" is not one. A path has at most four parts, so a/b/c/d.js
    // passes and a/b/c/d/e.js fails. A part may start with a letter, digit or underscore, but not
    // with a dot or dash. The length limit is 160: 157 letters plus ".js" fit and 158 do not.
    // Service worker names are refused in any folder and letter case, but as whole names, so
    // my-sw.js passes.
    const Case cases[] = {
        {"index.html", K::Page},
        {"a/index.html", std::nullopt},
        {"Index.html", std::nullopt},
        {"index.htm", std::nullopt},
        {"page.html", std::nullopt},
        {"assets/app.js", K::Text},
        {"style.css", K::Text},
        {"data/strings.json", K::Text},
        {"a/b/c/d.js", K::Text},
        {"a/b/c/d/e.js", std::nullopt},
        {"img/logo.png", K::Png},
        {"photo.jpg", K::Jpeg},
        {"photo.jpeg", std::nullopt},
        {"pic.webp", K::Webp},
        {"font.woff2", K::Woff2},
        {"font.woff", std::nullopt},
        {"APP.JS", std::nullopt},
        {"logo.Png", std::nullopt},
        {".hidden.js", std::nullopt},
        {"-dash.js", std::nullopt},
        {"_under.js", K::Text},
        {"9lives.js", K::Text},
        {"dir./a.js", std::nullopt},
        {"a..b.js", std::nullopt},
        {"a/../b.js", std::nullopt},
        {"/app.js", std::nullopt},
        {"a//b.js", std::nullopt},
        {"a/", std::nullopt},
        {"", std::nullopt},
        {"a b.js", std::nullopt},
        {"caf\xc3\xa9.js", std::nullopt},
        {"a\\b.js", std::nullopt},
        {"SW.JS", std::nullopt},
        {"sw.js", std::nullopt},
        {"app/service-worker.js", std::nullopt},
        {"app/Service-Worker.js", std::nullopt},
        {"my-sw.js", K::Text},
        {"Makefile", std::nullopt},
        {"archive.tar.js", K::Text},
        {std::string(157, 'a') + ".js", K::Text},
        {std::string(158, 'a') + ".js", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_file_kind(c.path), c.want) << c.path;
}

// The entry matches the bytes by design, so size and digest pass and the content rules decide.
FileEntry entry_of(const std::string& path, const std::string& bytes) {
    return FileEntry{path, bytes.size(), sha256_hex(bytes)};
}

// Like outcome above, but for a single file whose entry is true for its bytes.
std::string check(const std::string& path, const std::string& bytes) {
    const auto result = check_launcher_file(entry_of(path, bytes), bytes);
    return result ? "accepted" : std::string(launcher_update_error_text(result.error()));
}

TEST(CheckLauncherFile, SizeAndDigestComeBeforeContent) {
    const std::string bytes = "console.log(1)";
    auto entry = entry_of("app.js", bytes);
    EXPECT_TRUE(check_launcher_file(entry, bytes));

    auto upper = entry;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    // The digest is compared as text, so the same value in upper case does not match.
    EXPECT_EQ(check_launcher_file(upper, bytes).error(), E::Hash);

    // One changed letter keeps the length, which leaves the digest as the one check that can
    // notice.
    auto changed = bytes;
    changed[0] = 'C';
    EXPECT_EQ(check_launcher_file(entry, changed).error(), E::Hash);

    // The digest still fits these bytes; the size alone is off by one, and that too is reported as
    // Hash.
    auto bigger = entry;
    bigger.size += 1;
    EXPECT_EQ(check_launcher_file(bigger, bytes).error(), E::Hash);

    // Bad content with a wrong digest reports the digest; a bad path comes first of all.
    auto bad_text = entry_of("app.js", "<html>");
    // Both texts are 6 bytes long, so the size matches. The content would be refused for its
    // leading "<", but the digest is compared first.
    EXPECT_EQ(check_launcher_file(bad_text, "<html!").error(), E::Hash);
    // The size and digest are right here, so Path can come from nothing but the extension.
    EXPECT_EQ(check_launcher_file(entry_of("app.exe", bytes), bytes).error(), E::Path);
}

TEST(CheckLauncherFile, ContentOfTextAndBinaryKinds) {
    struct Case {
        const char* name;
        std::string path;
        std::string bytes;
        const char* want;
    };
    const std::string png_magic("\x89PNG\r\n\x1a\n", 8);
    // Text kinds must be UTF-8 and must not have "<" as the first character after leading blanks,
    // controls and byte order marks; a later "<" is fine. Binary kinds are judged by their opening
    // bytes alone, so a bare 8-byte PNG signature passes. WebP also needs something after its
    // 12-byte header. Its four length bytes are not compared: 01 02 03 04 does not describe a
    // 13-byte file, yet the row is accepted.
    const Case cases[] = {
        {"script", "app.js", "export const a = 1;", "accepted"},
        {"empty json object", "data.json", "{}", "accepted"},
        {"blank text", "a.css", " \n\t", "accepted"},
        {"bom, spaces, then <", "app.js", "\xef\xbb\xbf  <script>", "Content"},
        {"nbsp and controls, then <", "a.css", "\xc2\xa0\x01\x7f\xc2\x85\xe2\x80\xa8<x", "Content"},
        {"< later on", "app.js", "a < b", "accepted"},
        {"not UTF-8", "app.js", "var a = '\xff';", "Content"},
        {"png signature only", "a.png", png_magic, "accepted"},
        {"png 7 bytes", "a.png", png_magic.substr(0, 7), "Content"},
        {"png wrong byte", "a.png", "\x89PNG\r\n\x1a\r", "Content"},
        {"jpeg", "a.jpg", "\xff\xd8\xff", "accepted"},
        {"jpeg short", "a.jpg", "\xff\xd8", "Content"},
        {"webp 13 bytes", "a.webp", "RIFF\x01\x02\x03\x04WEBPV", "accepted"},
        {"webp 12 bytes", "a.webp", "RIFF\x01\x02\x03\x04WEBP", "Content"},
        {"webp no RIFF", "a.webp", "RIFX\x01\x02\x03\x04WEBPV", "Content"},
        {"woff2", "f.woff2", "wOF2", "accepted"},
        {"woff2 as woff", "f.woff2", "wOFF....", "Content"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.path, c.bytes), c.want) << c.name;
}

TEST(CheckLauncherFile, EmptyFileIsItsOwnSizeZero) {
    // A manifest refuses size 0, but this check compares with the entry it is given, and an empty
    // script breaks no text rule. An empty PNG fails for want of its signature.
    EXPECT_EQ(check("empty.js", ""), "accepted");
    EXPECT_EQ(check("empty.png", ""), "Content");
}

TEST(CheckLauncherFile, PageRules) {
    struct Case {
        const char* name;
        std::string page;
        const char* want;
    };
    // The smallest script element that passes. Rows about other rules add it, so that a missing
    // script cannot be the reason for their refusal.
    const std::string ok_script = "<script src=\"a.js\"></script>";
    // The page is matched as text, not parsed as HTML. A script tag needs src= after a space, not
    // a tab, before its ">", and "</script>" must follow at once, so even a newline between them
    // fails. At least one script is required. Certain words and tags are refused wherever they
    // stand, even "nonce" in a sentence. An http-equiv is accepted just for a content security
    // policy, with spaces allowed around the equals sign and inside the quotes. Letter case makes
    // no difference to these matches.
    const Case cases[] = {
        {"external script", "<!doctype html><title>x</title>" + ok_script, "accepted"},
        {"upper case", "<SCRIPT SRC=\"a.js\"></SCRIPT>", "accepted"},
        {"several scripts", ok_script + "<p>hi</p><script type=\"module\" src=\"b.js\"></script>", "accepted"},
        {"script with a body", "<script src=\"a.js\">alert(1)</script>", "Content"},
        {"inline script", "<script>alert(1)</script>", "Content"},
        {"script without src", "<script type=\"module\"></script>", "Content"},
        {"src after a tab", "<script\tsrc=\"a.js\"></script>", "Content"},
        {"newline in the element", "<script src=\"a.js\">\n</script>", "Content"},
        {"unclosed tag", "<script src=\"a.js\"", "Content"},
        {"no closing tag", "<script src=\"a.js\">", "Content"},
        {"second script bad", ok_script + "<script src=x>y</script>", "Content"},
        {"nested opening without src", "<script src=a.js <script></script>", "Content"},
        {"nested opening with src", "<script <script src=a.js></script>", "accepted"},
        {"no script", "<!doctype html><p>hello</p>", "Content"},
        {"csp meta", "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\">" + ok_script,
         "accepted"},
        {"csp meta, spaced", "<meta http-equiv = ' content-security-policy' content=x>" + ok_script, "accepted"},
        {"refresh meta", "<meta http-equiv=\"refresh\" content=\"0;url=https://x\">" + ok_script, "Content"},
        {"http-equiv at the end", ok_script + "http-equiv=\"", "Content"},
        {"nonce in text", ok_script + "<p>a nonce word</p>", "Content"},
        {"NONCE attribute", "<script NONCE=x src=a.js></script>", "Content"},
        {"inline svg", ok_script + "<svg><circle/></svg>", "Content"},
        {"style element", ok_script + "<STYLE>p{}</STYLE>", "Content"},
        {"base", ok_script + "<base href=/>", "Content"},
        {"iframe", ok_script + "<iframe src=x></iframe>", "Content"},
        {"object", ok_script + "<object></object>", "Content"},
        {"embed", ok_script + "<embed>", "Content"},
        {"math", ok_script + "<math></math>", "Content"},
        {"framework globals", ok_script + "<p>window.__halvorin_ipc_x</p>", "Content"},
        {"framework globals upper", ok_script + "<p>__HALVORIN_IPC</p>", "Content"},
        {"NUL", ok_script + std::string(1, '\0'), "Content"},
        {"not UTF-8", ok_script + "\xc0\xaf", "Content"},
        {"stylesheet link", "<link rel=stylesheet href=a.css>" + ok_script, "accepted"},
    };
    for (const auto& c : cases) EXPECT_EQ(check("index.html", c.page), c.want) << c.name;
}

TEST(CheckLauncherFile, LongPagesAreCheckedInLinearTime) {
    // Many openings before one ">" must not rescan the tail for each of them.
    std::string page;
    // Makes 1,400,000 bytes. Searching for ">" from each opening would take about 200,000 times
    // 700,000 steps on average, 140 billion in all. No time is measured; a slow scan would show as
    // a test that hardly ends.
    for (int i = 0; i < 200'000; ++i) page += "<script";
    // The openings share one ">", so the single src before it counts for all of them.
    EXPECT_EQ(check("index.html", page + " src=a.js></script>"), "accepted");
    // Without a src the same long page must be refused, so the fast path cannot be one that simply
    // accepts.
    EXPECT_EQ(check("index.html", page + "></script>"), "Content");
}

TEST(LoadLauncherFile, ReadsTheStoredDigestName) {
    TempFolder folder;
    const std::string bytes = "body{color:red}";
    const auto entry = entry_of("a.css", bytes);
    // Nothing is stored yet, and a file that cannot be read is Missing, not Disk.
    EXPECT_EQ(load_launcher_file(folder.path, entry).error(), E::Missing);

    // Files are stored under their digest; the path a.css plays no part in the name.
    folder.write("f-" + entry.sha256, bytes);
    const auto loaded = load_launcher_file(folder.path, entry);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, bytes);

    // The content has the same 15 bytes in length but another digest, so it is read and then
    // refused as Hash.
    folder.write("f-" + entry.sha256, "body{color:RED}");
    EXPECT_EQ(load_launcher_file(folder.path, entry).error(), E::Hash);

    // At 16 bytes the file exceeds the entry's size, which is the read limit. The reader refuses
    // it, so the result is Missing and no digest is compared.
    folder.write("f-" + entry.sha256, bytes + " ");
    EXPECT_EQ(load_launcher_file(folder.path, entry).error(), E::Missing);
}

TEST(LoadLauncherFile, AsksTheReaderForTheEntrysNameAndSize) {
    const std::string bytes = "{}";
    const auto entry = entry_of("x.json", bytes);
    std::string asked_name;
    std::size_t asked_limit = 0;
    // Replaces the disk and records what it was asked for. The folder "/nowhere" would give
    // Missing if the real reader were used.
    const SmallFileReader reader = [&](const fs::path&, std::string_view name, std::size_t limit) {
        asked_name = std::string(name);
        asked_limit = limit;
        return std::optional<std::string>(bytes);
    };
    ASSERT_TRUE(load_launcher_file("/nowhere", reader, entry));
    EXPECT_EQ(asked_name, "f-" + entry.sha256);
    // The two bytes of "{}": the limit is the entry's exact size.
    EXPECT_EQ(asked_limit, 2u);

    // A digest that is not 64 hex digits names no stored file.
    auto odd = entry;
    odd.sha256 = "../state.json";
    // Cleared so that the name from the first call cannot be mistaken for a new request.
    asked_name.clear();
    EXPECT_EQ(load_launcher_file("/nowhere", reader, odd).error(), E::Missing);
    // The digest is checked before it becomes part of a file name, so this text never reaches the
    // reader.
    EXPECT_TRUE(asked_name.empty());
}

TEST(Sha256, KnownDigests) {
    // The digest of empty input is defined too, and the output is lower-case hex, the form that
    // manifest digests must have.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TrimStartBlank, DropsWhiteSpaceControlsAndByteOrderMarks) {
    struct Case {
        std::string text, want;
    };
    // Trimming affects the start alone, so "abc " keeps its last space. Repeated byte order marks
    // all go. The row with a NUL has an explicit length, because the literal would otherwise end
    // before its first character.
    const Case cases[] = {
        {"", ""},
        {"abc ", "abc "},
        {" \t\r\n x", "x"},
        {"\xef\xbb\xbf\xef\xbb\xbf<", "<"},
        {std::string("\0\x1f\x7f", 3) + "a", "a"},
        {"\xc2\x80\xc2\x9f\xc2\xa0\xe3\x80\x80z", "z"},  // C1 controls, NBSP, ideographic space
        {"\xe2\x80\x8bz", "\xe2\x80\x8bz"},              // zero-width space is not White_Space
        {" \xff ", "\xff "},                             // stops at an ill-formed byte
    };
    for (const auto& c : cases) EXPECT_EQ(trim_start_blank(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace halvorin
