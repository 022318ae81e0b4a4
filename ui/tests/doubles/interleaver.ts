/// <reference types="node" />
// Interleaves the work of several simulated devices at the engine's awaits,
// the way a test chooses: every call of a page into its core, every request
// to the service and every use of the sync key waits at a gate until the test
// lets it through, and nothing else runs meanwhile.
//
// The choice must be the same on every replay of a case, while the calls
// themselves go to real processes and a real socket, whose answers arrive
// whenever they do. So a choice is made only when nothing is under way: every
// call let through is counted until it has answered and its follow-up code
// has run to the next gate (`quiet`). The gates waiting then are always the
// same ones, in the same order, and a number from the generated case picks
// one. fast-check's own scheduler picks among the tasks it holds at the
// moment of a pick, which with real processes depends on which answer came
// first; it also does not shrink its picks. The picks here are part of the
// generated case and shrink with it.
//
// Uses of the key (`minor` gates) are not worth a pick of their own: they are
// let through in order before every pick, as the computation they are.

export interface Gate {
  label: string
  minor: boolean
  open: () => void
}

export class Interleaver {
  // When off, gates let everything through at once: the setting up of a
  // case and the checks after it run as a program runs.
  active = false
  // Every gate let through, in order: the interleaving a failure shows.
  readonly trace: string[] = []
  private readonly waiting: Gate[] = []
  private running = 0
  private idle: Array<() => void> = []

  gate(label: string, minor = false): Promise<void> {
    if (!this.active) return Promise.resolve()
    return new Promise((open) => this.waiting.push({ label, minor, open }))
  }

  // Counts `work` as under way until it settles.
  async track<T>(work: () => Promise<T>): Promise<T> {
    this.running++
    try {
      return await work()
    } finally {
      this.running--
      if (this.running === 0) for (const wake of this.idle.splice(0)) wake()
    }
  }

  // Resolves once nothing let through is under way and every follow-up has
  // reached a gate or ended; minor gates are let through meanwhile.
  async quiet(): Promise<void> {
    for (;;) {
      while (this.running > 0) await new Promise<void>((wake) => this.idle.push(wake))
      // Follow-up code runs in the microtasks after an answer; two turns of
      // the event loop see it to its next gate.
      await new Promise((resolve) => setImmediate(resolve))
      await new Promise((resolve) => setImmediate(resolve))
      if (this.running > 0) continue
      const minor = this.waiting.findIndex((g) => g.minor)
      if (minor < 0) return
      this.letThrough(minor)
    }
  }

  // The gates that wait now (after `quiet`), oldest first.
  get pending(): readonly Gate[] {
    return this.waiting
  }

  // Lets through the gate `pick` names among those waiting (counted round),
  // then waits until its work has run to the next gates. False when none waits.
  async step(pick: number): Promise<boolean> {
    await this.quiet()
    if (this.waiting.length === 0) return false
    this.letThrough(pick % this.waiting.length)
    await this.quiet()
    return true
  }

  private letThrough(index: number): void {
    const [gate] = this.waiting.splice(index, 1)
    this.trace.push(gate.label)
    gate.open()
  }

  // Lets every gate through, oldest first, until none waits.
  async drain(): Promise<void> {
    while (await this.step(0)) {
      // Each step runs its work to the next gates.
    }
  }

  reset(): void {
    this.active = false
    this.trace.length = 0
    for (const gate of this.waiting.splice(0)) gate.open()
  }
}
