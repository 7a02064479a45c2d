// Splits a byte stream into lines at each line feed. It splits on bytes and
// decodes each whole line as UTF-8, so a multi-byte character cut by a pipe
// chunk boundary comes out intact.

const ZEILENENDE = 0x0a;

export class ZeilenLeser {
  #rest = Buffer.alloc(0);
  #dekodierer = new TextDecoder('utf-8');
  #beiZeile;

  constructor(beiZeile) {
    this.#beiZeile = beiZeile;
  }

  schreiben(stueck) {
    let daten = this.#rest.length ? Buffer.concat([this.#rest, stueck]) : stueck;
    let anfang = 0;
    for (let ende = daten.indexOf(ZEILENENDE); ende !== -1; ende = daten.indexOf(ZEILENENDE, anfang)) {
      this.#beiZeile(this.#dekodierer.decode(daten.subarray(anfang, ende)));
      anfang = ende + 1;
    }
    this.#rest = Buffer.from(daten.subarray(anfang));
  }

  // A last line without its line feed (a tool that was killed mid-line).
  beenden() {
    if (this.#rest.length) this.#beiZeile(this.#dekodierer.decode(this.#rest));
    this.#rest = Buffer.alloc(0);
  }
}

// One JSON line as an object with "art", or null for anything else (the usage
// text that follows an argument error is plain text).
export function zeileAlsObjekt(zeile) {
  try {
    const wert = JSON.parse(zeile);
    return wert !== null && typeof wert === 'object' && typeof wert.art === 'string' ? wert : null;
  } catch {
    return null;
  }
}
