#pragma once
// Launcher updates end to end (see update_flows.cpp).

#include <string>

bool is_update_flow(const std::string& name);
int run_update_flow(int argc, char** argv);
