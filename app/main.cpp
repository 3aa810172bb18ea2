#include "halvorin/app/lib.hpp"

int main() { halvorin::app::run_shell(); }
