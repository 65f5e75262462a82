// Helpers for the storyboard board's browser tests.

export const projectOf = (nodes) => ({ nodes, edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } });

/** Opens the board of drawing node `id` with a double click; resolves once its picture is on the canvas. */
export async function openBoard(page, id = 'd') {
  await page.locator(`[data-testid="canvas-node"][data-node-id="${id}"]`).dblclick({ position: { x: 60, y: 60 } });
  await page.getByTestId('storyboard-surface').waitFor();
  // The board has drawn its picture once the canvas reports a drawing.
  await page.waitForFunction(() => {
    const c = document.querySelector('[data-testid="storyboard-canvas"]');
    return !!c && c.getContext('2d').getImageData(0, 0, 1, 1).data[3] === 255;
  });
}
