// A player that is a client of the sound server from its start but plays only
// when told, as a host application that keeps its connection and now and then
// plays a sound of its own: no stream until a line on standard input, then a
// sine tone (48 kHz stereo, s16) of the given frequency, amplitude and length
// on the default sink, drained and closed; then it waits for the next line.
// The end of standard input ends it. It prints "verbunden" once connected and
// "gespielt" after each tone, each on a line of its own.
// Usage: zuruf_spieler <frequency Hz> <amplitude 0..1> <seconds>
#if defined(ZAVREN_MIT_PULSE)
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

struct Ton {
  double frequenz = 0;
  double amplitude = 0;
  std::int64_t frames = 0;
  std::int64_t geschrieben = 0;
  bool fertig = false;
};

void schreiben(pa_stream* s, std::size_t bytes, void* daten) {
  auto* t = static_cast<Ton*>(daten);
  const std::int64_t frames = std::min<std::int64_t>(static_cast<std::int64_t>(bytes / 4), t->frames - t->geschrieben);
  if (frames <= 0) return;
  std::vector<std::int16_t> puffer(static_cast<std::size_t>(2 * frames));
  const double w = 2 * std::numbers::pi * t->frequenz / kRate;
  for (std::int64_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(
        std::lround(t->amplitude * 32767.0 * std::sin(w * static_cast<double>(t->geschrieben + i))));
    puffer[static_cast<std::size_t>(2 * i)] = puffer[static_cast<std::size_t>(2 * i + 1)] = v;
  }
  pa_stream_write(s, puffer.data(), puffer.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
  t->geschrieben += frames;
  if (t->geschrieben >= t->frames) {
    pa_stream_set_write_callback(s, nullptr, nullptr);
    pa_operation_unref(pa_stream_drain(s, [](pa_stream*, int, void* d) { static_cast<Ton*>(d)->fertig = true; }, t));
  }
}

bool warten(pa_mainloop* m, const std::function<bool()>& bedingung) {
  while (!bedingung())
    if (pa_mainloop_iterate(m, 1, nullptr) < 0) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Aufruf: zuruf_spieler <frequenz> <amplitude> <sekunden>\n");
    return 64;
  }
  pa_mainloop* m = pa_mainloop_new();
  pa_context* c = pa_context_new(pa_mainloop_get_api(m), "zuruf_spieler");
  if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
  auto bereit = [&] {
    const auto z = pa_context_get_state(c);
    return z == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(z);
  };
  if (!warten(m, bereit) || pa_context_get_state(c) != PA_CONTEXT_READY) return 1;
  std::printf("verbunden\n");
  std::fflush(stdout);

  std::string zeile;
  while (std::getline(std::cin, zeile)) {
    Ton ton{.frequenz = std::atof(argv[1]),
            .amplitude = std::atof(argv[2]),
            .frames = static_cast<std::int64_t>(std::atof(argv[3]) * kRate)};
    const pa_sample_spec format{.format = PA_SAMPLE_S16LE, .rate = kRate, .channels = 2};
    pa_stream* s = pa_stream_new(c, "zuruf", &format, nullptr);
    pa_stream_set_write_callback(s, schreiben, &ton);
    if (pa_stream_connect_playback(s, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) return 1;
    if (!warten(m, [&] { return ton.fertig || !PA_STREAM_IS_GOOD(pa_stream_get_state(s)); })) return 1;
    pa_stream_disconnect(s);
    pa_stream_unref(s);
    // The disconnect goes out only while the loop runs: one round trip to
    // the server after it, so the stream is gone before the next line.
    bool beantwortet = false;
    pa_operation_unref(pa_context_get_server_info(
        c, [](pa_context*, const pa_server_info*, void* d) { *static_cast<bool*>(d) = true; }, &beantwortet));
    if (!warten(m, [&] { return beantwortet || !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)); })) return 1;
    std::printf("gespielt\n");
    std::fflush(stdout);
  }
  pa_context_disconnect(c);
  pa_context_unref(c);
  pa_mainloop_free(m);
  return 0;
}
#else
#include <cstdio>
int main() {
  std::fprintf(stderr, "built without libpulse\n");
  return 1;
}
#endif
