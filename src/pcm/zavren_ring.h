/* The only path by which audio leaves the real-time thread: a lock-free
 * single-producer, single-consumer ring of mono 32-bit float samples.
 *
 * The producer is the device's real-time input callback, which mixes every
 * buffer list to mono and appends it (zavren_ring_eingabe); the consumer is
 * the PCM pump (zavren_ring_lesen). Besides the samples the ring carries the
 * drop count and the host times the rest of the system needs to keep the
 * output timeline continuous.
 *
 * Synchronisation of the sample data is one release/acquire pair per side:
 * the producer publishes schreibIndex with release after storing samples and
 * reads leseIndex with acquire before computing free space; the consumer
 * reads schreibIndex with acquire before copying and publishes leseIndex with
 * release after copying. The producer never locks, blocks, allocates, frees,
 * logs or calls into the rest of the program. */
#ifndef ZAVREN_RING_H
#define ZAVREN_RING_H

#include <stddef.h>
#include <stdint.h>

#include "coreaudio/audio_typen.h"

#ifdef __cplusplus
#include <atomic>
#define ZAVREN_ATOMIC(T) std::atomic<T>
#define ZAVREN_RING_INLINE inline
#else
#include <stdatomic.h>
#define ZAVREN_ATOMIC(T) _Atomic(T)
#define ZAVREN_RING_INLINE static inline
#endif

#ifdef __cplusplus
static_assert(std::atomic<uint64_t>::is_always_lock_free, "ring counters must be lock-free");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "ring counters must be lock-free");
extern "C" {
#else
_Static_assert(ATOMIC_LLONG_LOCK_FREE == 2, "ring counters must be lock-free");
_Static_assert(ATOMIC_INT_LOCK_FREE == 2, "ring counters must be lock-free");
#endif

/* The capacity the capture session uses: about 10.9 s at 48000 Hz. */
#define ZAVREN_RING_KAPAZITAET ((uint64_t)524288)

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
#define ZAVREN_CAS_NULL(feld, wert)                                                           \
  do {                                                                                       \
    uint64_t _erwartet = 0;                                                                  \
    atomic_compare_exchange_strong_explicit(&(feld), &_erwartet, (wert), memory_order_relaxed, \
                                            memory_order_relaxed);                           \
  } while (0)
#endif

/* Producer: one call per real-time callback. Mixes every usable buffer's
 * channels to mono (the plain average) and appends the frames; on a full ring
 * the newest frames are dropped and counted. Time stamps are recorded before
 * and regardless of dropping. */
ZAVREN_RING_INLINE void zavren_ring_eingabe(ZavrenRing* ring, const AudioBufferList* liste,
                                            const AudioTimeStamp* zeit) {
  if (liste == NULL || liste->mNumberBuffers == 0) return;

  uint32_t kanaele = 0;
  uint32_t frames = UINT32_MAX;
  for (uint32_t b = 0; b < liste->mNumberBuffers; ++b) {
    const AudioBuffer* puffer = &liste->mBuffers[b];
    if (puffer->mData == NULL || puffer->mNumberChannels == 0) continue;
    kanaele += puffer->mNumberChannels;
    uint32_t n = puffer->mDataByteSize / (puffer->mNumberChannels * 4u);
    if (n < frames) frames = n;
  }
  if (kanaele == 0 || frames == 0) return;

  if (zeit != NULL && (zeit->mFlags & kAudioTimeStampHostTimeValid) != 0) {
    ZAVREN_CAS_NULL(ring->ersteHostzeit, zeit->mHostTime);
    ZAVREN_SPEICHERE(ring->letzteHostzeit, zeit->mHostTime, relaxed);
    ZAVREN_SPEICHERE(ring->letzteFrames, frames, relaxed);
  }

  uint64_t schreib = ZAVREN_LADE(ring->schreibIndex, relaxed);
  uint64_t lese = ZAVREN_LADE(ring->leseIndex, acquire);
  uint64_t frei = ring->kapazitaet - (schreib - lese);
  uint64_t anzahl = frames;
  if (anzahl > frei) {
    ZAVREN_ADDIERE(ring->verworfen, anzahl - frei);
    anzahl = frei;
  }
  if (anzahl == 0) return;

  const float kehrwert = 1.0f / (float)kanaele;
  for (uint64_t i = 0; i < anzahl; ++i) {
    float summe = 0.0f;
    for (uint32_t b = 0; b < liste->mNumberBuffers; ++b) {
      const AudioBuffer* puffer = &liste->mBuffers[b];
      if (puffer->mData == NULL || puffer->mNumberChannels == 0) continue;
      const float* daten = (const float*)puffer->mData;
      const uint64_t basis = i * puffer->mNumberChannels;
      for (uint32_t c = 0; c < puffer->mNumberChannels; ++c) summe += daten[basis + c];
    }
    ring->daten[(schreib + i) & ring->maske] = summe * kehrwert;
  }
  ZAVREN_SPEICHERE(ring->schreibIndex, schreib + anzahl, release);
}

ZAVREN_RING_INLINE uint64_t zavren_ring_verfuegbar(ZavrenRing* ring) {
  return ZAVREN_LADE(ring->schreibIndex, acquire) - ZAVREN_LADE(ring->leseIndex, relaxed);
}

/* Consumer: copies up to `hoechstens` samples and advances leseIndex once. */
ZAVREN_RING_INLINE uint64_t zavren_ring_lesen(ZavrenRing* ring, float* ziel, uint64_t hoechstens) {
  uint64_t schreib = ZAVREN_LADE(ring->schreibIndex, acquire);
  uint64_t lese = ZAVREN_LADE(ring->leseIndex, relaxed);
  uint64_t n = schreib - lese;
  if (n > hoechstens) n = hoechstens;
  if (n == 0) return 0;
  for (uint64_t i = 0; i < n; ++i) ziel[i] = ring->daten[(lese + i) & ring->maske];
  ZAVREN_SPEICHERE(ring->leseIndex, lese + n, release);
  return n;
}

/* Called only while no input procedure runs. */
ZAVREN_RING_INLINE void zavren_ring_zeiten_ruecksetzen(ZavrenRing* ring) {
  ZAVREN_SPEICHERE(ring->ersteHostzeit, 0, relaxed);
  ZAVREN_SPEICHERE(ring->letzteHostzeit, 0, relaxed);
  ZAVREN_SPEICHERE(ring->letzteFrames, 0, relaxed);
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
