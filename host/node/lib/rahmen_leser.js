// Reassembles the PCM stream of capture into 100 ms frames. The pipe hands out
// chunks of any size, cut anywhere (even inside a sample); every frame that
// comes out is a fresh Int16Array of exactly rate / 10 samples, in stream
// order, owning its memory (it never aliases a pooled chunk).

import { endianness } from 'node:os';

const GROSSES_ENDE = endianness() === 'BE';

export class RahmenLeser {
  #rahmenBytes;
  #teil;
  #fuellung = 0;
  #beiRahmen;
  #bytes = 0;

  constructor(rahmenSamples, beiRahmen) {
    this.#rahmenBytes = rahmenSamples * 2;
    this.#teil = new Uint8Array(this.#rahmenBytes);
    this.#beiRahmen = beiRahmen;
  }

  // Bytes taken so far, whole frames and the pending part together.
  get bytes() {
    return this.#bytes;
  }

  // Bytes of an unfinished frame; after an orderly end of capture this is 0.
  get restBytes() {
    return this.#fuellung;
  }

  schreiben(stueck) {
    this.#bytes += stueck.length;
    let position = 0;
    while (position < stueck.length) {
      const anzahl = Math.min(this.#rahmenBytes - this.#fuellung, stueck.length - position);
      this.#teil.set(stueck.subarray(position, position + anzahl), this.#fuellung);
      this.#fuellung += anzahl;
      position += anzahl;
      if (this.#fuellung === this.#rahmenBytes) {
        const rahmen = new Int16Array(this.#teil.buffer);
        if (GROSSES_ENDE) rahmenUmdrehen(this.#teil);
        this.#teil = new Uint8Array(this.#rahmenBytes);
        this.#fuellung = 0;
        this.#beiRahmen(rahmen);
      }
    }
  }
}

// The stream is little-endian; on a big-endian host each sample's two bytes
// swap places before the Int16Array view reads them.
function rahmenUmdrehen(bytes) {
  for (let i = 0; i + 1 < bytes.length; i += 2) {
    const tief = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = tief;
  }
}
