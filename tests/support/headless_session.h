// A screen and a sound output for programs that play video and audio on a machine without
// either: a virtual X server (Xvfb) on a display it picks itself, and a PulseAudio server of our
// own, on a socket in a temporary folder, whose only output is a null sink. Both run for the life
// of the object and are ended by their process ids; nothing of the user's session is touched.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/process.h"

namespace vexa::test {

class HeadlessSession {
 public:
  HeadlessSession();
  ~HeadlessSession();
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  // Empty when both servers run, else why not.
  const std::string& Failure() const { return failure; }
  // The variables that send a program's windows and sound there ("DISPLAY=:n PULSE_SERVER=...").
  std::string Environment() const;

 private:
  bool StartX();
  bool StartPulseAudio();

  TempDir dir;
  std::string display;
  pid_t x = -1;
  pid_t pulse = -1;
  std::string failure;
};

}  // namespace vexa::test
