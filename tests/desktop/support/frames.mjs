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
// The generated videos (ffmpeg's testsrc2) burn their time into a box of about 100 × 36 px in
// the top left corner, the same at any size: that corner tells any two frames apart.
const counter = [104, 38];

/** A video's pixel size and frame rate, from ffprobe. */
export function videoInfo(video) {
  const [stream] = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height,r_frame_rate', '-of', 'json', video], { encoding: 'utf8' })).streams;
  const [num, den] = stream.r_frame_rate.split('/').map(Number);
  return { width: stream.width, height: stream.height, fps: num / (den || 1) };
}

/**
 * The time of the video's frame a picture shows: of every frame (at the video's own rate), the one
 * whose burned-in counter is most like the picture's, compared at full size (the picture taken at
 * the video's size, as a still is). `difference` is the mean difference of that corner (0 to 255).
 */
export function likestFrame(picture, video) {
  const { width, height, fps } = videoInfo(video);
  const crop = `crop=${counter[0]}:${counter[1]}:0:0`;
  const raw = (file, filter) => execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', filter, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'], { maxBuffer: 1 << 28 });
  const taken = raw(picture, `scale=${width}:${height},${crop}`);
  const all = raw(video, crop);
  let best = { at: 0, difference: Infinity };
  for (let k = 0; (k + 1) * taken.length <= all.length; k++) {
    const difference = meanDifference(taken, all.subarray(k * taken.length, (k + 1) * taken.length));
    if (difference < best.difference) best = { at: k / fps, difference };
  }
  return best;
}
