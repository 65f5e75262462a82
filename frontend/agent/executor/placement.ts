// Where the nodes a command list creates without a position go: one row centred on the
// view, 420 apart, each pushed to the nearest free cell.
import type { AgentCommand } from '../commands/agentCommands';

export const agentPlacementPitch = 420;
export const agentPlacementGap = 48;
export const agentPlacedNodeSize = Object.freeze({ width: 320, height: 180 });

export const needsPlacement = (command: AgentCommand) => command.action === 'node.create' && (command.x === undefined || command.y === undefined);

/** The seed of the k-th automatically placed node of a list that places `count` of them around `center`. */
export function placementSeed(center: { x: number; y: number }, count: number, k: number): { x: number; y: number } {
  if (count <= 1) return { x: center.x, y: center.y };
  return { x: center.x - ((count - 1) * agentPlacementPitch) / 2 + k * agentPlacementPitch, y: center.y };
}
