// QuolmVPN: the tray program. Everything happens in run().
#include <string>
#include <vector>

#include "framework/host/gtk/painting.hpp"
#include "src/run.hpp"

int main(int argc, char** argv) {
  // Before run() starts any thread: the environment is changed only here.
  quolm::host::paint_on_cpu_without_gpu();
  quolm::shell::run(std::vector<std::string>(argv, argv + argc));
}
