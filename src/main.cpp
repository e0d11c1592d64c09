// QuolmVPN: the tray program. Everything happens in run().
#include <string>
#include <vector>

#include "src/run.hpp"

int main(int argc, char** argv) { quolm::shell::run(std::vector<std::string>(argv, argv + argc)); }
