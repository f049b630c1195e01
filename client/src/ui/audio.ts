// Audio cues: one short tone per cue the engine asks for. The engine decides
// whether a cue sounds at all (the player's audio setting); this module only
// makes the sound, and stays silent where the browser has no audio output.

export interface Tone {
  readonly frequency: number;
  readonly wave: OscillatorType;
}

export const TONE_SECONDS = 0.14;
const START_GAIN = 0.035;
const END_GAIN = 0.001;

const FREQUENCIES: Readonly<Record<string, number>> = { call: 740, radio: 520, alert: 330, major: 220 };

export function toneFor(kind: string): Tone {
  return { frequency: FREQUENCIES[kind] ?? 440, wave: kind === 'major' ? 'sawtooth' : 'sine' };
}

type AudioContextClass = new () => AudioContext;

function audioContextClass(): AudioContextClass | null {
  const scope = globalThis as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return scope.AudioContext ?? scope.webkitAudioContext ?? null;
}

let shared: AudioContext | null = null;

/**
 * Plays the cue's tone. One audio context serves every cue: opening one is
 * far dearer than the tone itself, and a busy shift sounds several a step.
 */
export function audioBeep(kind: string): void {
  const Context = audioContextClass();
  if (!Context) return;
  try {
    if (!shared || shared.state === 'closed') shared = new Context();
    const context = shared;
    // A context made before the player first clicked starts suspended.
    if (context.state === 'suspended') context.resume().catch(() => undefined);
    const { frequency, wave } = toneFor(kind);
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    const start = context.currentTime;
    oscillator.type = wave;
    oscillator.frequency.value = frequency;
    gain.gain.setValueAtTime(START_GAIN, start);
    gain.gain.exponentialRampToValueAtTime(END_GAIN, start + TONE_SECONDS);
    oscillator.connect(gain).connect(context.destination);
    oscillator.onended = () => {
      oscillator.disconnect();
      gain.disconnect();
    };
    oscillator.start(start);
    oscillator.stop(start + TONE_SECONDS);
  } catch {
    // A cue is never worth an error.
  }
}
