// The page's one number format: bytes as megabytes (10^6), one decimal below 100 MB, none from
// 100 MB up. toFixed rounds the exact value of the quotient to the nearest written value and a
// tie to the larger one, which is the rounding the page wants.
export function formatMegabytes(bytes) {
  const count = Number(bytes ?? 0) || 0;
  return (count / 1_000_000).toFixed(count < 100_000_000 ? 1 : 0);
}
