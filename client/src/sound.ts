// Short tones made with WebAudio, so that the page needs no sound files: one for a turn of ours, a rising
// three for a win. Browsers start audio only after a gesture on the page, so the context is made on the
// first click or key press after the sound is switched on.
type Note = { hz: number; at: number; length: number };

const kTurn: Note[] = [{ hz: 880, at: 0, length: 0.12 }];
const kWin: Note[] = [{ hz: 523, at: 0, length: 0.12 }, { hz: 659, at: 0.12, length: 0.12 }, { hz: 784, at: 0.24, length: 0.24 }];

export class Sound {
  private ctx: AudioContext | null = null;

  constructor(public enabled: boolean) {
    const unlock = () => {
      if (this.enabled) this.context();
    };
    document.addEventListener("pointerdown", unlock);
    document.addEventListener("keydown", unlock);
  }

  // Called from a click: the context made now may start at once.
  setEnabled(on: boolean): void {
    this.enabled = on;
    if (on) this.context();
  }

  turn(): void {
    this.play(kTurn);
  }

  win(): void {
    this.play(kWin);
  }

  private context(): AudioContext | null {
    if (this.ctx === null && typeof AudioContext === "function") this.ctx = new AudioContext();
    if (this.ctx?.state === "suspended") void this.ctx.resume();
    return this.ctx;
  }

  private play(notes: Note[]): void {
    const ctx = this.enabled ? this.context() : null;
    if (ctx === null) return;
    for (const note of notes) {
      const start = ctx.currentTime + note.at;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.frequency.value = note.hz;
      gain.gain.setValueAtTime(0.15, start);
      gain.gain.exponentialRampToValueAtTime(0.001, start + note.length);
      osc.connect(gain).connect(ctx.destination);
      osc.start(start);
      osc.stop(start + note.length);
    }
  }
}
