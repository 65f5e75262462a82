// Pictures and video frames compared as ffmpeg decodes them, scaled down to a few pixels.
import { execFileSync } from 'node:child_process';

export const side = [32, 18];
/** A picture or a video's frame at `seconds`, scaled down, as RGBA bytes (ffmpeg decodes it). */
export const rgba = (file, seconds, size = side) =>
  execFileSync('ffmpeg', ['-v', 'error', '-i', file, ...(seconds === undefined ? [] : ['-ss', String(seconds)]), '-frames:v', '1',
    '-vf', `scale=${size.join(':')}`, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'], { maxBuffer: 1 << 20 });
export const meanDifference = (a, b) => {
  let sum = 0;
  for (let i = 0; i < a.length; i++) if (i % 4 !== 3) sum += Math.abs(a[i] - b[i]);
  return sum / ((a.length / 4) * 3);
};
/**
 * The time, in steps of 0.1 s, of the video's frame that looks most like the picture (one ffmpeg
 * run for all frames, large enough that a burned-in counter counts).
 */
export function likestFrame(picture, video) {
  const size = [128, 72];
  const taken = rgba(picture, undefined, size);
  const all = execFileSync('ffmpeg', ['-v', 'error', '-i', video, '-vf', `fps=10,scale=${size.join(':')}`, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'], { maxBuffer: 1 << 28 });
  let best = { at: 0, difference: Infinity };
  for (let k = 0; (k + 1) * taken.length <= all.length; k++) {
    const difference = meanDifference(taken, all.subarray(k * taken.length, (k + 1) * taken.length));
    if (difference < best.difference) best = { at: k / 10, difference };
  }
  return best;
}
