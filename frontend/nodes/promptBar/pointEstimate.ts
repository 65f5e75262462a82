// What the point estimate of the bar shows.

interface PointEstimateView {
  text: string;
  title: string;
}

export function pointEstimateView(state: { relay: boolean; points?: number; loading: boolean }): PointEstimateView {
  if (state.relay) return { text: '自有', title: '使用自有中转，不扣星辰点' };
  if (typeof state.points === 'number') return { text: `≈${state.points}点`, title: `所选线路预估 ${state.points} 星辰点；生成完成后按上游实际用量结算` };
  if (state.loading) return { text: '报价中', title: '正在读取所选线路报价' };
  return { text: '按实', title: '生成后按上游实际用量结算' };
}
