// Takes the start-failure path with an error given on the command line:
//   start_fehlschlag <fd> <code> <ort> [<hinweis>]
#include <cstdlib>
#include <string>

#include "cli/start_fehler.h"
#include "coreaudio/core_audio_fehler.h"

int main(int argc, char** argv) {
  if (argc < 4) return 100;
  zavren::CoreAudioFehler fehler(argv[3], std::nullopt, argv[2]);
  if (argc > 4) fehler.hinweis = argv[4];
  zavren::startFehlschlag(fehler.code, fehler.description(), std::atoi(argv[1]));
}
