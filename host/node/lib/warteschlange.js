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

// The tool's status events for any number of readers. Each reader gets the
// events of the start (the warnings before the first session, the "bereit"
// event), then every event from the moment it began reading. Only the start is
// kept for readers to come: a long capture with nobody reading holds no events.
export class Protokoll {
  #anfang = [];
  #anfangOffen = true;
  #leser = new Set();
  #beendet = false;

  hinzufuegen(eintrag) {
    if (this.#beendet) return;
    if (this.#anfangOffen) this.#anfang.push(eintrag);
    for (const leser of this.#leser) leser.hinzufuegen(eintrag);
  }

  // From now on events go only to the readers there are.
  anfangSchliessen() {
    this.#anfangOffen = false;
  }

  beenden() {
    this.#beendet = true;
    for (const leser of this.#leser) leser.beenden();
    this.#leser.clear();
  }

  lesen() {
    const vorrat = [...this.#anfang];
    const schlange = new Warteschlange();
    if (this.#beendet) schlange.beenden();
    else this.#leser.add(schlange);
    const leserliste = this.#leser;
    return {
      next: () => (vorrat.length ? Promise.resolve({ value: vorrat.shift(), done: false }) : schlange.naechster()),
      return: async () => {
        vorrat.length = 0;
        leserliste.delete(schlange);
        schlange.beenden();
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }
}
