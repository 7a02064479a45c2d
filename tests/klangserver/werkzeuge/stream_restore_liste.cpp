// Prints what a PulseAudio server's stream-restore module remembers, one
// entry a line, sorted: "<name>\t<device>\tmute=<0|1>\tvolume=<...>". Talks
// to the server its environment names (PULSE_SERVER). Exit 0 on success, 1
// when the server or the module does not answer. Tests compare two listings
// to see whether anything changed what the server remembers.
#if defined(ZAVREN_MIT_PULSE) && __has_include(<pulse/ext-stream-restore.h>)
#include <pulse/ext-stream-restore.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Zustand {
  pa_mainloop* schleife = nullptr;
  std::vector<std::string> eintraege;
  int code = 1;
};

void eintrag(pa_context*, const pa_ext_stream_restore_info* info, int ende, void* daten) {
  auto* z = static_cast<Zustand*>(daten);
  if (ende < 0) {
    pa_mainloop_quit(z->schleife, 1);
    return;
  }
  if (ende > 0) {
    z->code = 0;
    pa_mainloop_quit(z->schleife, 0);
    return;
  }
  char lautstaerke[PA_CVOLUME_SNPRINT_MAX];
  pa_cvolume_snprint(lautstaerke, sizeof lautstaerke, &info->volume);
  z->eintraege.push_back(std::string(info->name ? info->name : "") + "\t" + (info->device ? info->device : "") +
                         "\tmute=" + (info->mute ? "1" : "0") + "\tvolume=" + lautstaerke);
}

void zustand(pa_context* c, void* daten) {
  auto* z = static_cast<Zustand*>(daten);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      pa_operation_unref(pa_ext_stream_restore_read(c, eintrag, z));
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      pa_mainloop_quit(z->schleife, 1);
      break;
    default:
      break;
  }
}

}  // namespace

int main() {
  Zustand z;
  z.schleife = pa_mainloop_new();
  pa_context* c = pa_context_new(pa_mainloop_get_api(z.schleife), "stream_restore_liste");
  pa_context_set_state_callback(c, zustand, &z);
  if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
  int rueckgabe = 0;
  pa_mainloop_run(z.schleife, &rueckgabe);
  pa_context_disconnect(c);
  pa_context_unref(c);
  pa_mainloop_free(z.schleife);
  std::sort(z.eintraege.begin(), z.eintraege.end());
  for (const auto& e : z.eintraege) std::printf("%s\n", e.c_str());
  return z.code;
}
#else
#include <cstdio>
int main() {
  std::fprintf(stderr, "built without libpulse\n");
  return 1;
}
#endif
