// The download rate in bytes per second, smoothed: at most one new sample per 0.25 s, blended
// 0.3 against 0.7 of the previous rate (a rate of 0 takes the next sample whole).
export class SpeedMeter {
  constructor(clock = () => performance.now()) {
    this.clock = clock;
    this.last = clock();
    this.lastBytes = 0;
    this.rate = 0;
  }

  tick(downloaded) {
    const now = this.clock();
    const elapsed = (now - this.last) / 1000;
    if (elapsed >= 0.25) {
      const sample = (downloaded - this.lastBytes) / elapsed;
      this.rate = this.rate === 0 ? sample : 0.7 * this.rate + 0.3 * sample;
      this.last = now;
      this.lastBytes = downloaded;
    }
    return this.rate;
  }
}
