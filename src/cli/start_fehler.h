// The start-failure path of the commands prozesse, watch and capture: a
// "fehler" event on the command's channel, then exit code 2.
#pragma once

#include "coreaudio/core_audio_fehler.h"

namespace zavren {

// fd 1 for prozesse and watch, fd 2 for capture (its stdout carries only PCM).
[[noreturn]] void startFehlschlag(const CoreAudioFehler& fehler, int fd);

}  // namespace zavren
