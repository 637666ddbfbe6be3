import { describe, expect, test } from "vitest";
import { errorText } from "../src/errors.js";
import { formatMegabytes } from "../src/format.js";
import { SpeedMeter } from "../src/speed-meter.js";

describe("formatMegabytes", () => {
  test.each([
    [0, "0.0"],
    [null, "0.0"],
    [undefined, "0.0"],
    [49_999, "0.0"],
    [50_000, "0.1"],
    [250_000, "0.3"], // an exact tie rounds up
    [1_234_567, "1.2"],
    [1_250_000, "1.3"],
    [1_450_000, "1.4"], // the quotient's double lies just below 1.45
    [45_300_000, "45.3"],
    [99_949_999, "99.9"],
    [99_950_000, "100.0"],
    [99_999_999, "100.0"], // one decimal below 100,000,000 bytes, whatever the rounding gives
    [100_000_000, "100"],
    [100_499_999, "100"],
    [100_500_000, "101"],
    [150_000_000, "150"],
    [1_234_500_000, "1235"],
    [1_549_999_999, "1550"],
  ])("%s bytes give %s", (bytes, text) => {
    expect(formatMegabytes(bytes)).toBe(text);
  });
});

describe("errorText", () => {
  test.each([
    ["Please wait for the installation to finish.", "Please wait for the installation to finish."],
    [new Error("network down"), "network down"],
    [new TypeError("bad value"), "bad value"],
    [{ code: 3 }, '{"code":3}'],
    [42, "42"],
    [null, "null"],
    [undefined, "undefined"],
  ])("%o reads %s", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe("SpeedMeter", () => {
  function meterAt(times) {
    const clock = () => times.shift();
    return new SpeedMeter(clock);
  }

  test("no sample before 0.25 s, so the rate stays 0", () => {
    const meter = meterAt([1000, 1100, 1249]);
    expect(meter.tick(500_000)).toBe(0);
    expect(meter.tick(900_000)).toBe(0);
  });

  test("the first sample is taken whole, the second blended 0.7 to 0.3", () => {
    // created at 0 ms; samples at 500 ms (1 MB) and 1000 ms (+2 MB)
    const meter = meterAt([0, 500, 700, 1000]);
    expect(meter.tick(1_000_000)).toBe(2_000_000);
    expect(meter.tick(1_500_000)).toBe(2_000_000); // 200 ms later: unchanged
    expect(meter.tick(3_000_000)).toBeCloseTo(0.7 * 2_000_000 + 0.3 * 4_000_000, 6);
  });

  test("after a sample of 0 bytes the next sample is taken whole again", () => {
    const meter = meterAt([0, 1000, 2000]);
    expect(meter.tick(0)).toBe(0);
    expect(meter.tick(3_000_000)).toBe(3_000_000);
  });
});
