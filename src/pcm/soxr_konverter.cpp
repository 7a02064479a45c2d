// The resampling engine behind the converter seam: libsoxr, driven so that
// it follows the pull protocol of the seam. This is the only file that knows
// libsoxr.
#include <soxr.h>

#include <cstddef>

#include "pcm/konverter.h"

namespace zavren {

namespace {

class SoxrKonverter final : public Konverter {
 public:
  explicit SoxrKonverter(soxr_t soxr) : soxr_(soxr) {}
  ~SoxrKonverter() override { soxr_delete(soxr_); }
  SoxrKonverter(const SoxrKonverter&) = delete;
  SoxrKonverter& operator=(const SoxrKonverter&) = delete;

  int konvertiere(PCMPuffer& ausgabe, std::optional<std::string>& fehler, const EingabeBlock& eingabe) override {
    float* const ziel = ausgabe.daten();
    const std::size_t platz = ausgabe.kapazitaet();
    std::size_t erzeugt = 0;
    bool trocken = false;
    auto melde = [&](KonvertierStatus s) {
      ausgabe.setzeLaenge(static_cast<std::uint32_t>(erzeugt));
      return static_cast<int>(s);
    };

    while (erzeugt < platz) {
      // Input held from an earlier call is used up before new input is asked
      // for, so a block handed over once is never asked for twice.
      if (ausstehend_ == nullptr && !ende_ && !trocken) {
        EingabeStatus status = EingabeStatus::NoDataNow;
        const PCMPuffer* puffer =
            eingabe(static_cast<std::uint32_t>(platz - erzeugt), &status);
        switch (status) {
          case EingabeStatus::HaveData:
            if (puffer != nullptr && puffer->laenge() > 0) {
              ausstehend_ = puffer;
              versatz_ = 0;
            } else {
              trocken = true;  // "data" without frames: nothing to convert now
            }
            break;
          case EingabeStatus::NoDataNow:
            trocken = true;
            break;
          case EingabeStatus::EndOfStream:
            ende_ = true;
            break;
          default:
            fehler = "ungültiger Eingabestatus " + std::to_string(static_cast<int>(status));
            return melde(KonvertierStatus::Error);
        }
      }

      if (ausstehend_ != nullptr) {
        std::size_t genommen = 0;
        std::size_t geliefert = 0;
        const std::size_t rest = ausstehend_->laenge() - versatz_;
        soxr_error_t e = soxr_process(soxr_, ausstehend_->daten() + versatz_, rest, &genommen,
                                      ziel + erzeugt, platz - erzeugt, &geliefert);
        if (e != nullptr) {
          fehler = std::string(e);
          return melde(KonvertierStatus::Error);
        }
        versatz_ += genommen;
        erzeugt += geliefert;
        if (versatz_ >= ausstehend_->laenge()) ausstehend_ = nullptr;
        if (genommen == 0 && geliefert == 0) {
          // The engine neither took input nor gave output although there is
          // room: it would spin forever.
          fehler = std::string("Resampler kommt nicht voran");
          return melde(KonvertierStatus::Error);
        }
        continue;
      }

      if (trocken) return melde(KonvertierStatus::InputRanDry);

      // End of input: release what the filter still holds.
      std::size_t geliefert = 0;
      soxr_error_t e = soxr_process(soxr_, nullptr, 0, nullptr, ziel + erzeugt, platz - erzeugt, &geliefert);
      if (e != nullptr) {
        fehler = std::string(e);
        return melde(KonvertierStatus::Error);
      }
      erzeugt += geliefert;
      if (erzeugt < platz) return melde(KonvertierStatus::EndOfStream);
    }
    // The output buffer is full; more may follow.
    return melde(KonvertierStatus::HaveData);
  }

 private:
  soxr_t soxr_;
  const PCMPuffer* ausstehend_ = nullptr;  // input not yet taken by the engine
  std::size_t versatz_ = 0;
  bool ende_ = false;
};

}  // namespace

std::unique_ptr<Konverter> soxrKonverter(const PCMFormat& quelle, const PCMFormat& ziel) {
  soxr_error_t fehler = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t qualitaet = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  // One thread: the engine runs on the pump's queue and nowhere else.
  soxr_runtime_spec_t laufzeit = soxr_runtime_spec(1);
  // The engine filters by fast convolution and hands out its output one
  // transform block at a time; by default the block is about seven times
  // the filter's length, at 48000 -> 16000 Hz 1100 samples, so a sample
  // waited up to 76 ms (43 ms on average) inside the engine. The shortest
  // transform the filter allows (about three and a half times its length)
  // halves that to 34 ms (21 ms) at about a tenth more work; the filter and
  // thus every output sample stay the same, bit for bit.
  laufzeit.log2_large_dft_size = 0;
  soxr_t soxr = soxr_create(quelle.rate, ziel.rate, 1, &fehler, &io, &qualitaet, &laufzeit);
  if (soxr == nullptr || fehler != nullptr) {
    if (soxr != nullptr) soxr_delete(soxr);
    return nullptr;
  }
  return std::make_unique<SoxrKonverter>(soxr);
}

}  // namespace zavren
