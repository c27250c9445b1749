#include "support/headless_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <thread>
#include <vector>

namespace vexa::test {
namespace {

// Starts args[0] from the PATH with the variables added to the environment, its output into
// log, keeping the file descriptor keep open in the child (-1 for none). The child's id, -1 on
// failure. Everything is prepared before the fork: the child only redirects and executes.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& variables,
            const std::string& log, int keep) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  if (child != 0) return child;
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = ::open("/dev/null", O_RDONLY);
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  if (null >= 0) ::dup2(null, 0);
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != keep) ::close(fd);
  }
  ::execvpe(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

void End(pid_t& child) {
  if (child <= 0) return;
  ::kill(child, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(child, nullptr, WNOHANG) == child) {
      child = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  child = -1;
}

// Whether the child has ended; an ended child is reaped and forgotten.
bool Exited(pid_t& child) {
  if (child > 0 && ::waitpid(child, nullptr, WNOHANG) == child) child = -1;
  return child <= 0;
}

}  // namespace

HeadlessSession::HeadlessSession() : dir("headless") {
  if (dir.Path().empty()) {
    failure = "no temporary folder";
  } else if (!HaveProgram("Xvfb")) {
    failure = "Xvfb is not installed (scripts/setup_windows.sh installs it)";
  } else if (!HaveProgram("pulseaudio")) {
    failure = "PulseAudio is not installed (scripts/setup_windows.sh installs it)";
  } else if (StartX()) {
    StartPulseAudio();
  }
}

HeadlessSession::~HeadlessSession() {
  End(pulse);
  End(x);
}

std::string HeadlessSession::Environment() const {
  return "DISPLAY=" + display + " PULSE_SERVER=" + ShellQuote("unix:" + dir.File("pulse/native"));
}

// Xvfb picks a free display and writes its number to the pipe once it accepts clients.
bool HeadlessSession::StartX() {
  int fds[2];
  if (::pipe(fds) != 0) {
    failure = "no pipe for Xvfb";
    return false;
  }
  x = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24", "-nolisten", "tcp"}, {},
             dir.File("xvfb.log"), fds[1]);
  ::close(fds[1]);
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  while (x > 0 && ::poll(&wait, 1, 20000) > 0) {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    failure = "Xvfb does not start (see its log)";
    End(x);
    return false;
  }
  display = ":" + number;
  return true;
}

// No configuration of the user's is read (-n, a home of its own); the socket takes any client.
bool HeadlessSession::StartPulseAudio() {
  const std::string runtime = dir.File("pulse");
  ::mkdir(runtime.c_str(), 0700);
  pulse = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--disallow-module-loading=no", "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                                                      runtime + "/native",
                  "--load=module-null-sink sink_name=vexa_null"},
                 {"HOME=" + dir.Path(), "XDG_RUNTIME_DIR=" + runtime, "XDG_CONFIG_HOME=" + dir.File("config")},
                 dir.File("pulseaudio.log"), -1);
  struct stat socket {};
  for (int i = 0; i < 200; ++i) {
    if (::stat((runtime + "/native").c_str(), &socket) == 0) return true;
    if (Exited(pulse)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  failure = "PulseAudio does not start: " + Capture("cat " + ShellQuote(dir.File("pulseaudio.log"))).out;
  End(pulse);
  return false;
}

}  // namespace vexa::test
