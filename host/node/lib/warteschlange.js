// A single-consumer async queue: the producer pushes items and finally ends it
// (normally or with an error); the consumer pulls them with an async iterator.
// Items pushed before the end are always delivered before the end is reported,
// so nothing the tool wrote is lost because the tool has already exited.

export class Warteschlange {
  #eintraege = [];
  #kopf = 0;
  #wartende = [];
  #ende = null; // {fehler} once ended
  #beiEntnahme;

  // beiEntnahme(laenge) runs after the consumer took an item, with the number
  // still queued; the producer uses it to resume a paused source.
  constructor({ beiEntnahme = () => {} } = {}) {
    this.#beiEntnahme = beiEntnahme;
  }

  get laenge() {
    return this.#eintraege.length - this.#kopf;
  }

  get beendet() {
    return this.#ende !== null;
  }

  hinzufuegen(eintrag) {
    if (this.#ende) return;
    const wartender = this.#wartende.shift();
    if (wartender) {
      wartender.erfuellen({ value: eintrag, done: false });
      this.#beiEntnahme(this.laenge);
      return;
    }
    this.#eintraege.push(eintrag);
  }

  // Ends the queue; a present fehler is thrown to the consumer after the
  // queued items. Later calls change nothing.
  beenden(fehler = null) {
    if (this.#ende) return;
    this.#ende = { fehler };
    for (const wartender of this.#wartende.splice(0)) this.#abschluss(wartender);
  }

  naechster() {
    return new Promise((erfuellen, ablehnen) => {
      if (this.laenge > 0) {
        const eintrag = this.#eintraege[this.#kopf];
        this.#eintraege[this.#kopf++] = undefined;
        if (this.#kopf > 1024 && this.#kopf * 2 > this.#eintraege.length) {
          this.#eintraege = this.#eintraege.slice(this.#kopf);
          this.#kopf = 0;
        }
        erfuellen({ value: eintrag, done: false });
        this.#beiEntnahme(this.laenge);
        return;
      }
      const wartender = { erfuellen, ablehnen };
      if (this.#ende) this.#abschluss(wartender);
      else this.#wartende.push(wartender);
    });
  }

  #abschluss({ erfuellen, ablehnen }) {
    if (this.#ende.fehler) ablehnen(this.#ende.fehler);
    else erfuellen({ value: undefined, done: true });
  }
}

// A growing log read by any number of independent async iterators, each from
// the first entry. For the tool's status events: they are few, and a host that
// starts listening late still sees the warnings written at start.
export class Protokoll {
  #eintraege = [];
  #wartende = [];
  #beendet = false;

  get eintraege() {
    return this.#eintraege;
  }

  hinzufuegen(eintrag) {
    if (this.#beendet) return;
    this.#eintraege.push(eintrag);
    for (const wecken of this.#wartende.splice(0)) wecken();
  }

  beenden() {
    this.#beendet = true;
    for (const wecken of this.#wartende.splice(0)) wecken();
  }

  async *lesen() {
    let index = 0;
    for (;;) {
      if (index < this.#eintraege.length) {
        yield this.#eintraege[index++];
      } else if (this.#beendet) {
        return;
      } else {
        await new Promise((wecken) => this.#wartende.push(wecken));
      }
    }
  }
}
