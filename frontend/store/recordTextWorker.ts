// Makes the project-file text of a large record (a storyboard's pictures) and its UTF-8 bytes
// off the page's main thread.
import { listedRecordText } from './recordJson';

const encoder = new TextEncoder();
self.onmessage = (event: MessageEvent<{ id: number; item: unknown }>) => {
  const { id, item } = event.data;
  try {
    const bytes = encoder.encode(listedRecordText(item));
    (self as unknown as Worker).postMessage({ id, bytes }, [bytes.buffer]);
  } catch (error) {
    (self as unknown as Worker).postMessage({ id, error: String(error) });
  }
};
