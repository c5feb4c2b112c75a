#include "zizo/workstation/main.hpp"

int main(int argc, char** argv) { return zizo::workstation::main::main(argc, argv); }
