/* The only path by which audio leaves the real-time thread: a lock-free
 * single-producer, single-consumer ring of mono 32-bit float samples.
 *
 * The producer is the device's real-time input callback, which mixes every
 * buffer list to mono and appends it (zavren_ring_eingabe); the consumer is
 * the PCM pump (zavren_ring_lesen). Besides the samples the ring carries the
 * drop count, the places where samples were dropped, and the host times the
 * rest of the system needs to keep the output timeline continuous.
 *
 * The stream keeps time with the device: when the input time stamps carry a
 * valid sample time, the callback counts the frames every call covers, and
 * time for which a call brought no usable data becomes a loss at its place,
 * filled with silence by the consumer like samples dropped on a full ring.
 *
 * Synchronisation of the sample data is one release/acquire pair per side:
 * the producer publishes schreibIndex with release after storing samples and
 * reads leseIndex with acquire before computing free space; the consumer
 * reads schreibIndex with acquire before copying and publishes leseIndex with
 * release after copying. The producer never locks, blocks, allocates, frees,
 * logs or calls into the rest of the program: everything it runs is inline in
 * this header.
 *
 * The record is plain C layout, usable from C and C++ alike; the counters are
 * atomics that the compiler proves lock-free (and as large as the plain
 * integer) below, so both languages see the same record. */
#ifndef ZAVREN_RING_H
#define ZAVREN_RING_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "coreaudio/audio_typen.h"

#ifdef __cplusplus
#include <atomic>
#define ZAVREN_ATOMIC(T) std::atomic<T>
#define ZAVREN_RING_INLINE inline
static_assert(std::atomic<uint64_t>::is_always_lock_free, "ring counters must be lock-free");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "ring counters must be lock-free");
static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) &&
                  alignof(std::atomic<uint64_t>) == alignof(uint64_t),
              "the ring's C layout needs atomics of the plain integer's size");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  alignof(std::atomic<uint32_t>) == alignof(uint32_t),
              "the ring's C layout needs atomics of the plain integer's size");
#else
#include <stdatomic.h>
#define ZAVREN_ATOMIC(T) _Atomic(T)
#define ZAVREN_RING_INLINE static inline
_Static_assert(ATOMIC_LONG_LOCK_FREE == 2 && ATOMIC_LLONG_LOCK_FREE == 2, "ring counters must be lock-free");
_Static_assert(ATOMIC_INT_LOCK_FREE == 2, "ring counters must be lock-free");
_Static_assert(sizeof(_Atomic(uint64_t)) == sizeof(uint64_t), "ring layout");
_Static_assert(sizeof(_Atomic(uint32_t)) == sizeof(uint32_t), "ring layout");
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The capacity the capture session uses: about 10.9 s at 48000 Hz. */
#define ZAVREN_RING_KAPAZITAET ((uint64_t)524288)

/* Losses not yet taken by the consumer that the ring can tell apart (a power
 * of two). One stall of the consumer makes one loss, at the place where the
 * ring was full; the consumer takes it when it reads past that place. */
#define ZAVREN_RING_VERLUSTE ((uint64_t)64)
/* The count of a loss the consumer has taken; never a real count. */
#define ZAVREN_VERLUST_ABGEHOLT UINT64_MAX

/* Where input was lost on a full ring: `anzahl` samples belong right before
 * the sample with running number `position`. */
typedef struct ZavrenVerlust {
  ZAVREN_ATOMIC(uint64_t) position;
  ZAVREN_ATOMIC(uint64_t) anzahl;
} ZavrenVerlust;

typedef struct ZavrenRing {
  float* daten;                              /* kapazitaet slots */
  uint64_t kapazitaet;                       /* a power of two */
  uint64_t maske;                            /* kapazitaet - 1 */
  ZAVREN_ATOMIC(uint64_t) schreibIndex;      /* samples ever written (producer) */
  ZAVREN_ATOMIC(uint64_t) leseIndex;         /* samples ever read (consumer) */
  ZAVREN_ATOMIC(uint64_t) verworfen;         /* samples dropped on a full ring */
  ZAVREN_ATOMIC(uint64_t) ersteHostzeit;     /* first valid host time since reset, 0: none */
  ZAVREN_ATOMIC(uint64_t) letzteHostzeit;    /* host time of the latest valid callback */
  ZAVREN_ATOMIC(uint32_t) letzteFrames;      /* frames of that callback */
  /* The losses in the order they happened, so that the consumer can put
   * silence where the samples are missing: records verlustLese up to
   * verlustSchreib - 1, each in verluste[number & (ZAVREN_RING_VERLUSTE - 1)]. */
  ZavrenVerlust verluste[ZAVREN_RING_VERLUSTE];
  ZAVREN_ATOMIC(uint64_t) verlustSchreib;    /* losses ever recorded (producer) */
  ZAVREN_ATOMIC(uint64_t) verlustLese;       /* losses ever taken (consumer) */
  /* The producer's count of the device's sample time; touched by nothing
   * else but the reset, which runs while no input procedure does. */
  ZAVREN_ATOMIC(uint64_t) naechsteSampleZeit; /* where the next call should begin */
  ZAVREN_ATOMIC(uint32_t) sampleZeitBekannt;  /* 0: no count (new ring, reset, restart) */
  /* Frames stored right after schreibIndex but not yet published: what the
   * longer buffers of the latest call carried beyond the shortest. The next
   * sample time tells how much of it the call really covered. */
  ZAVREN_ATOMIC(uint32_t) vorgemerkt;
} ZavrenRing;

/* A zero-filled ring of `kapazitaet` slots (a power of two), or NULL when
 * memory is short or the capacity is not a power of two. */
ZavrenRing* zavren_ring_neu(uint64_t kapazitaet);
/* Frees the slots, then the record; NULL is ignored. */
void zavren_ring_frei(ZavrenRing* ring);

#ifdef __cplusplus
}
#define ZAVREN_LADE(feld, ordnung) (feld).load(std::memory_order_##ordnung)
#define ZAVREN_SPEICHERE(feld, wert, ordnung) (feld).store((wert), std::memory_order_##ordnung)
#define ZAVREN_ADDIERE(feld, wert) (feld).fetch_add((wert), std::memory_order_relaxed)
#define ZAVREN_TAUSCHE(feld, wert) (feld).exchange((wert), std::memory_order_relaxed)
#define ZAVREN_CAS(feld, erwartet, wert) \
  (feld).compare_exchange_weak(*(erwartet), (wert), std::memory_order_relaxed, std::memory_order_relaxed)
#define ZAVREN_CAS_NULL(feld, wert)                                                      \
  do {                                                                                  \
    uint64_t _erwartet = 0;                                                             \
    (feld).compare_exchange_strong(_erwartet, (wert), std::memory_order_relaxed,       \
                                   std::memory_order_relaxed);                          \
  } while (0)
#else
#define ZAVREN_LADE(feld, ordnung) atomic_load_explicit(&(feld), memory_order_##ordnung)
#define ZAVREN_SPEICHERE(feld, wert, ordnung) atomic_store_explicit(&(feld), (wert), memory_order_##ordnung)
#define ZAVREN_ADDIERE(feld, wert) atomic_fetch_add_explicit(&(feld), (wert), memory_order_relaxed)
#define ZAVREN_TAUSCHE(feld, wert) atomic_exchange_explicit(&(feld), (wert), memory_order_relaxed)
#define ZAVREN_CAS(feld, erwartet, wert) \
  atomic_compare_exchange_weak_explicit(&(feld), (erwartet), (wert), memory_order_relaxed, memory_order_relaxed)
#define ZAVREN_CAS_NULL(feld, wert)                                                           \
  do {                                                                                       \
    uint64_t _erwartet = 0;                                                                  \
    atomic_compare_exchange_strong_explicit(&(feld), &_erwartet, (wert), memory_order_relaxed, \
                                            memory_order_relaxed);                           \
  } while (0)
#endif

/* A buffer takes part in the mix only with data and at least one channel. */
ZAVREN_RING_INLINE int zavren_ring_puffer_zaehlt_(const AudioBuffer* puffer) {
  return puffer->mData != NULL && puffer->mNumberChannels != 0;
}

/* Adds frames [von, von + anzahl) of one buffer, read as interleaved frames
 * of its own channel count, onto consecutive slots at `ziel`: the first
 * buffer starts each sum at 0, the last one scales it. Going buffer by buffer
 * keeps the inner loops simple; each slot still sums its channels in list
 * order, so the result is the same as summing frame by frame. */
ZAVREN_RING_INLINE void zavren_ring_puffer_addieren_(const AudioBuffer* puffer, uint64_t von, uint64_t anzahl,
                                                     float* ziel, int erster, int letzter, float kehrwert) {
  const uint32_t kanaele = puffer->mNumberChannels;
  const float* daten = (const float*)puffer->mData + von * kanaele;
  const float faktor = letzter ? kehrwert : 1.0f;
  if (kanaele == 1) {
    if (erster) {
      for (uint64_t i = 0; i < anzahl; ++i) ziel[i] = (0.0f + daten[i]) * faktor;
    } else {
      for (uint64_t i = 0; i < anzahl; ++i) ziel[i] = (ziel[i] + daten[i]) * faktor;
    }
    return;
  }
  if (kanaele == 2) {
    if (erster) {
      for (uint64_t i = 0; i < anzahl; ++i) ziel[i] = (0.0f + daten[2 * i] + daten[2 * i + 1]) * faktor;
    } else {
      for (uint64_t i = 0; i < anzahl; ++i) ziel[i] = (ziel[i] + daten[2 * i] + daten[2 * i + 1]) * faktor;
    }
    return;
  }
  for (uint64_t i = 0; i < anzahl; ++i) {
    float summe = erster ? 0.0f : ziel[i];
    for (uint32_t c = 0; c < kanaele; ++c) summe += daten[i * kanaele + c];
    ziel[i] = summe * faktor;
  }
}

/* Mixes frames [von, von + anzahl) of the buffer list into consecutive slots
 * starting at `ziel`: per frame, the sum of every counted buffer's channels
 * in list order, times the reciprocal of the channel count. */
ZAVREN_RING_INLINE void zavren_ring_mischen_(const AudioBufferList* liste, uint64_t von, uint64_t anzahl,
                                             float* ziel, float kehrwert) {
  /* Non-interleaved stereo, the other usual layout, in one fused pass:
   * exactly two counted buffers, both mono. */
  const AudioBuffer* mono[2] = {NULL, NULL};
  uint32_t monoZahl = 0;
  for (uint32_t b = 0; b < liste->mNumberBuffers && monoZahl <= 2; ++b) {
    const AudioBuffer* puffer = liste->mBuffers + b;
    if (!zavren_ring_puffer_zaehlt_(puffer)) continue;
    if (puffer->mNumberChannels != 1 || monoZahl == 2) {
      monoZahl = 3;
      break;
    }
    mono[monoZahl++] = puffer;
  }
  if (monoZahl == 2) {
    const float* links = (const float*)mono[0]->mData + von;
    const float* rechts = (const float*)mono[1]->mData + von;
    for (uint64_t i = 0; i < anzahl; ++i) ziel[i] = (0.0f + links[i] + rechts[i]) * kehrwert;
    return;
  }
  uint32_t letzter = 0;
  for (uint32_t b = 0; b < liste->mNumberBuffers; ++b)
    if (zavren_ring_puffer_zaehlt_(liste->mBuffers + b)) letzter = b;
  int erster = 1;
  for (uint32_t b = 0; b <= letzter; ++b) {
    const AudioBuffer* puffer = liste->mBuffers + b;
    if (!zavren_ring_puffer_zaehlt_(puffer)) continue;
    zavren_ring_puffer_addieren_(puffer, von, anzahl, ziel, erster, b == letzter, kehrwert);
    erster = 0;
  }
}

/* Producer: `anzahl` samples were dropped right before running number
 * `position`. While the ring stays full every callback drops at the same
 * place, so a drop there adds to the newest loss; a drop at a new place
 * starts a record of its own. The consumer may take the newest loss at any
 * moment: the count is added by compare-and-exchange and never to a taken
 * loss. With every record in use the drop goes to the newest one, a little
 * early but still counted. */
ZAVREN_RING_INLINE void zavren_ring_verlust_merken_(ZavrenRing* ring, uint64_t position, uint64_t anzahl) {
  const uint64_t maske = ZAVREN_RING_VERLUSTE - 1;
  const uint64_t k = ZAVREN_LADE(ring->verlustSchreib, relaxed);
  const uint64_t genommen = ZAVREN_LADE(ring->verlustLese, acquire);
  const int voll = k - genommen == ZAVREN_RING_VERLUSTE;
  if (k != genommen) {
    ZavrenVerlust* neuester = &ring->verluste[(k - 1) & maske];
    if (voll || ZAVREN_LADE(neuester->position, relaxed) == position) {
      uint64_t bisher = ZAVREN_LADE(neuester->anzahl, relaxed);
      while (bisher != ZAVREN_VERLUST_ABGEHOLT) {
        if (ZAVREN_CAS(neuester->anzahl, &bisher, bisher + anzahl)) return;
      }
    }
  }
  /* Every record in use and the newest just taken: counted in verworfen
   * only; the next drop finds a free record. */
  if (voll) return;
  ZavrenVerlust* neu = &ring->verluste[k & maske];
  ZAVREN_SPEICHERE(neu->position, position, relaxed);
  ZAVREN_SPEICHERE(neu->anzahl, anzahl, relaxed);
  ZAVREN_SPEICHERE(ring->verlustSchreib, k + 1, release);
}

/* Mixes frames [von, von + anzahl) that lie past the end of the shortest
 * counted buffer: a buffer adds only the whole frames it has, so the frames
 * it lacks count as silence in its channels, and the sum is still divided by
 * every channel. Only lists of unequal buffers get here, so it stays plain. */
ZAVREN_RING_INLINE void zavren_ring_rest_mischen_(const AudioBufferList* liste, uint64_t von, uint64_t anzahl,
                                                  float* ziel, float kehrwert) {
  for (uint64_t i = 0; i < anzahl; ++i) ziel[i] = 0.0f;
  for (uint32_t b = 0; b < liste->mNumberBuffers; ++b) {
    const AudioBuffer* puffer = liste->mBuffers + b;
    if (!zavren_ring_puffer_zaehlt_(puffer)) continue;
    const uint64_t kanaele = puffer->mNumberChannels;
    const uint64_t frames = (uint64_t)puffer->mDataByteSize / (kanaele * 4u);
    if (frames <= von) continue;
    const uint64_t bis = frames - von < anzahl ? frames - von : anzahl;
    const float* daten = (const float*)puffer->mData + von * kanaele;
    for (uint64_t i = 0; i < bis; ++i)
      for (uint64_t c = 0; c < kanaele; ++c) ziel[i] += daten[i * kanaele + c];
  }
  for (uint64_t i = 0; i < anzahl; ++i) ziel[i] *= kehrwert;
}

/* Stores frames [von, von + anzahl) of the list at running numbers from
 * `position` on, in at most two contiguous runs of slots: up to the end of
 * the storage, then from its start. `ueberKuerzeste`: the frames lie past
 * the end of the shortest buffer. */
ZAVREN_RING_INLINE void zavren_ring_speichern_(ZavrenRing* ring, const AudioBufferList* liste, uint64_t position,
                                               uint64_t von, uint64_t anzahl, float kehrwert, int ueberKuerzeste) {
  const uint64_t slot = position & ring->maske;
  uint64_t erster = ring->kapazitaet - slot;
  if (erster > anzahl) erster = anzahl;
  if (ueberKuerzeste) {
    zavren_ring_rest_mischen_(liste, von, erster, ring->daten + slot, kehrwert);
    if (anzahl > erster) zavren_ring_rest_mischen_(liste, von + erster, anzahl - erster, ring->daten, kehrwert);
  } else {
    zavren_ring_mischen_(liste, von, erster, ring->daten + slot, kehrwert);
    if (anzahl > erster) zavren_ring_mischen_(liste, von + erster, anzahl - erster, ring->daten, kehrwert);
  }
}

/* The sample time of a call in whole frames, in *sampleZeit; 0 when the time
 * stamp carries none to count with (absent, flag clear, negative, not a
 * number, or too large to count exactly). */
ZAVREN_RING_INLINE int zavren_ring_sample_zeit_(const AudioTimeStamp* zeit, uint64_t* sampleZeit) {
  if (zeit == NULL || (zeit->mFlags & kAudioTimeStampSampleTimeValid) == 0) return 0;
  if (!(zeit->mSampleTime >= 0.0 && zeit->mSampleTime < 9007199254740992.0)) return 0; /* 2^53 */
  *sampleZeit = (uint64_t)(zeit->mSampleTime + 0.5);
  return 1;
}

/* Producer, for a call that begins at sample time `beginn`: settles the time
 * since the end of what the stream holds, which begins at running number
 * `schreib`. The frames the previous call held back count as far as the
 * sample time reaches; the rest of the way passed without usable data and
 * becomes a loss right there. A sample time behind the count, or more than a
 * whole ring ahead of it, starts the count anew instead: a device clock that
 * was reset or jumped must not flood the stream with silence. Returns the
 * running number after the frames now confirmed; the caller publishes it. */
ZAVREN_RING_INLINE uint64_t zavren_ring_zeit_abgleichen_(ZavrenRing* ring, uint64_t beginn, uint64_t schreib) {
  const uint64_t vorgemerkt = ZAVREN_LADE(ring->vorgemerkt, relaxed);
  ZAVREN_SPEICHERE(ring->vorgemerkt, 0, relaxed);
  if (!ZAVREN_LADE(ring->sampleZeitBekannt, relaxed)) return schreib;
  const uint64_t erwartet = ZAVREN_LADE(ring->naechsteSampleZeit, relaxed);
  if (beginn < erwartet || beginn - erwartet > vorgemerkt + ring->kapazitaet) return schreib;
  const uint64_t abstand = beginn - erwartet;
  const uint64_t bestaetigt = abstand < vorgemerkt ? abstand : vorgemerkt;
  schreib += bestaetigt;
  if (abstand > bestaetigt) zavren_ring_verlust_merken_(ring, schreib, abstand - bestaetigt);
  return schreib;
}

/* Producer: one call per real-time callback. Mixes every usable buffer's
 * channels to mono (the plain average) and appends the frames; on a full ring
 * the newest frames are dropped and counted. Time stamps are recorded before
 * and regardless of dropping. Both arguments may be NULL.
 *
 * With a valid sample time the call keeps the stream in time with the
 * device: the time since the previous call that no frames account for (calls
 * without usable data, frames the shorter buffers lacked) is settled first;
 * a call without usable data counts as one of 0 frames that begins at its
 * sample time; and when the buffers differ in length, the frames past the
 * shortest are stored but held back, the missing frames of a shorter buffer
 * counting as silence, until the next sample time shows whether the call
 * covered them. Without a sample time nothing tells what a call covered:
 * such a call without usable data is ignored with its time stamps, and only
 * the frames every buffer carries are taken. */
ZAVREN_RING_INLINE void zavren_ring_eingabe(ZavrenRing* ring, const AudioBufferList* liste,
                                            const AudioTimeStamp* zeit) {
  uint64_t beginn = 0;
  const int gezaehlt = zavren_ring_sample_zeit_(zeit, &beginn);
  const int mitHostzeit = zeit != NULL && (zeit->mFlags & kAudioTimeStampHostTimeValid) != 0;

  /* Channel and frame counts in 64 bits: a channel count of 2^30 or more
   * would wrap channels * 4 to 0 in 32 bits and divide by zero. */
  uint64_t kanaele = 0;
  uint64_t kuerzeste = UINT32_MAX;
  uint64_t laengste = 0;
  if (liste != NULL) {
    for (uint32_t b = 0; b < liste->mNumberBuffers; ++b) {
      const AudioBuffer* puffer = liste->mBuffers + b;
      if (!zavren_ring_puffer_zaehlt_(puffer)) continue;
      kanaele += puffer->mNumberChannels;
      uint64_t n = (uint64_t)puffer->mDataByteSize / ((uint64_t)puffer->mNumberChannels * 4u);
      if (n < kuerzeste) kuerzeste = n;
      if (n > laengste) laengste = n;
    }
  }
  if (kanaele == 0) kuerzeste = 0;
  /* Held back past the shortest buffer (only with a sample time). */
  const uint64_t nachKuerzeste = gezaehlt ? laengste - kuerzeste : 0;

  const uint64_t geschrieben = ZAVREN_LADE(ring->schreibIndex, relaxed);
  uint64_t schreib = geschrieben;
  if (kuerzeste == 0 && nachKuerzeste == 0) {
    if (!gezaehlt) return;
    schreib = zavren_ring_zeit_abgleichen_(ring, beginn, schreib);
    ZAVREN_SPEICHERE(ring->naechsteSampleZeit, beginn, relaxed);
    ZAVREN_SPEICHERE(ring->sampleZeitBekannt, 1, relaxed);
    /* The stream now reaches up to this call's start. */
    if (mitHostzeit) {
      ZAVREN_CAS_NULL(ring->ersteHostzeit, zeit->mHostTime);
      ZAVREN_SPEICHERE(ring->letzteHostzeit, zeit->mHostTime, relaxed);
      ZAVREN_SPEICHERE(ring->letzteFrames, 0, relaxed);
    }
    if (schreib != geschrieben) ZAVREN_SPEICHERE(ring->schreibIndex, schreib, release);
    return;
  }

  if (gezaehlt) {
    schreib = zavren_ring_zeit_abgleichen_(ring, beginn, schreib);
    ZAVREN_SPEICHERE(ring->naechsteSampleZeit, beginn + kuerzeste, relaxed);
    ZAVREN_SPEICHERE(ring->sampleZeitBekannt, 1, relaxed);
  } else {
    ZAVREN_SPEICHERE(ring->vorgemerkt, 0, relaxed);
    ZAVREN_SPEICHERE(ring->sampleZeitBekannt, 0, relaxed);
  }

  /* letzteFrames: the frames of this call the stream holds now, so that
   * host time plus frames is where the stream ends if no call follows. */
  if (mitHostzeit) {
    ZAVREN_CAS_NULL(ring->ersteHostzeit, zeit->mHostTime);
    ZAVREN_SPEICHERE(ring->letzteHostzeit, zeit->mHostTime, relaxed);
    ZAVREN_SPEICHERE(ring->letzteFrames, (uint32_t)kuerzeste, relaxed);
  }

  const uint64_t lese = ZAVREN_LADE(ring->leseIndex, acquire);
  const uint64_t frei = ring->kapazitaet - (schreib - lese);
  uint64_t anzahl = kuerzeste;
  if (anzahl > frei) {
    ZAVREN_ADDIERE(ring->verworfen, anzahl - frei);
    zavren_ring_verlust_merken_(ring, schreib + frei, anzahl - frei);
    anzahl = frei;
  }
  const float kehrwert = 1.0f / (float)kanaele;
  if (anzahl > 0) zavren_ring_speichern_(ring, liste, schreib, 0, anzahl, kehrwert, 0);
  schreib += anzahl;

  /* The part past the shortest buffer, as far as there is room; what finds
   * none is settled as missing by the next call. */
  uint64_t rest = nachKuerzeste < frei - anzahl ? nachKuerzeste : frei - anzahl;
  if (rest > 0) {
    zavren_ring_speichern_(ring, liste, schreib, kuerzeste, rest, kehrwert, 1);
    ZAVREN_SPEICHERE(ring->vorgemerkt, (uint32_t)rest, relaxed);
  }

  if (schreib != geschrieben) ZAVREN_SPEICHERE(ring->schreibIndex, schreib, release);
}

/* Samples ready for the consumer. */
ZAVREN_RING_INLINE uint64_t zavren_ring_verfuegbar(ZavrenRing* ring) {
  return ZAVREN_LADE(ring->schreibIndex, acquire) - ZAVREN_LADE(ring->leseIndex, relaxed);
}

/* Consumer: copies up to `hoechstens` samples and advances leseIndex once. */
ZAVREN_RING_INLINE uint64_t zavren_ring_lesen(ZavrenRing* ring, float* ziel, uint64_t hoechstens) {
  const uint64_t schreib = ZAVREN_LADE(ring->schreibIndex, acquire);
  const uint64_t lese = ZAVREN_LADE(ring->leseIndex, relaxed);
  uint64_t n = schreib - lese;
  if (n > hoechstens) n = hoechstens;
  if (n == 0) return 0;
  const uint64_t slot = lese & ring->maske;
  uint64_t erster = ring->kapazitaet - slot;
  if (erster > n) erster = n;
  memcpy(ziel, ring->daten + slot, (size_t)erster * sizeof(float));
  if (n > erster) memcpy(ziel + erster, ring->daten, (size_t)(n - erster) * sizeof(float));
  ZAVREN_SPEICHERE(ring->leseIndex, lese + n, release);
  return n;
}

/* Consumer: the place of the oldest loss not yet taken, in *position;
 * 0 when there is none. A loss may lie inside the published samples (time a
 * call left without data, settled before the call's own frames), and it is
 * recorded before they are published: so look for it after reading the
 * available count (zavren_ring_verfuegbar), and read no further than that
 * count, nor past the loss. */
ZAVREN_RING_INLINE int zavren_ring_naechster_verlust(ZavrenRing* ring, uint64_t* position) {
  const uint64_t k = ZAVREN_LADE(ring->verlustLese, relaxed);
  if (k == ZAVREN_LADE(ring->verlustSchreib, acquire)) return 0;
  *position = ZAVREN_LADE(ring->verluste[k & (ZAVREN_RING_VERLUSTE - 1)].position, relaxed);
  return 1;
}

/* Consumer: takes the oldest loss (there must be one) and returns its count;
 * the producer adds nothing to it from then on. */
ZAVREN_RING_INLINE uint64_t zavren_ring_verlust_abholen(ZavrenRing* ring) {
  const uint64_t k = ZAVREN_LADE(ring->verlustLese, relaxed);
  const uint64_t anzahl =
      ZAVREN_TAUSCHE(ring->verluste[k & (ZAVREN_RING_VERLUSTE - 1)].anzahl, ZAVREN_VERLUST_ABGEHOLT);
  ZAVREN_SPEICHERE(ring->verlustLese, k + 1, release);
  return anzahl;
}

/* Called only while no input procedure runs, between two sessions: the next
 * session's device counts its own sample time, and its first call starts
 * the count (the gap before it is the consumer's to fill). Frames still held
 * back are dropped; letzteFrames never covered them, so the gap does. */
ZAVREN_RING_INLINE void zavren_ring_zeiten_ruecksetzen(ZavrenRing* ring) {
  ZAVREN_SPEICHERE(ring->ersteHostzeit, 0, relaxed);
  ZAVREN_SPEICHERE(ring->letzteHostzeit, 0, relaxed);
  ZAVREN_SPEICHERE(ring->letzteFrames, 0, relaxed);
  ZAVREN_SPEICHERE(ring->sampleZeitBekannt, 0, relaxed);
  ZAVREN_SPEICHERE(ring->vorgemerkt, 0, relaxed);
}

ZAVREN_RING_INLINE uint64_t zavren_ring_verworfen(ZavrenRing* ring) { return ZAVREN_LADE(ring->verworfen, relaxed); }
ZAVREN_RING_INLINE uint64_t zavren_ring_erste_hostzeit(ZavrenRing* ring) {
  return ZAVREN_LADE(ring->ersteHostzeit, relaxed);
}
ZAVREN_RING_INLINE uint64_t zavren_ring_letzte_hostzeit(ZavrenRing* ring) {
  return ZAVREN_LADE(ring->letzteHostzeit, relaxed);
}
ZAVREN_RING_INLINE uint32_t zavren_ring_letzte_frames(ZavrenRing* ring) {
  return ZAVREN_LADE(ring->letzteFrames, relaxed);
}

#endif
