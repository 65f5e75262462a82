// The point estimate of a node's next run: asked 250 ms after the request last changed,
// the earlier question cancelled; a relay model asks nothing.
import { useEffect, useState } from 'react';
import { fetchGenerationQuote } from '../../generation/modelRoutes';

export const quoteDelayMs = 250;

export interface QuoteRequest {
  endpointKind: string;
  request: object;
}

export interface PointEstimateView {
  text: string;
  title: string;
}

export function pointEstimateView(state: { relay: boolean; points?: number; loading: boolean }): PointEstimateView {
  if (state.relay) return { text: '自有', title: '使用自有中转，不扣星辰点' };
  if (typeof state.points === 'number') return { text: `≈${state.points}点`, title: `所选线路预估 ${state.points} 星辰点；生成完成后按上游实际用量结算` };
  if (state.loading) return { text: '报价中', title: '正在读取所选线路报价' };
  return { text: '按实', title: '生成后按上游实际用量结算' };
}

export function usePointEstimate(relay: boolean, quote: QuoteRequest | null, fetchQuote: typeof fetchGenerationQuote = fetchGenerationQuote): PointEstimateView {
  const key = relay || !quote ? '' : JSON.stringify([quote.endpointKind, quote.request]);
  const [state, setState] = useState<{ key: string; points?: number; loading: boolean }>({ key: '', loading: false });
  useEffect(() => {
    setState({ key, loading: key !== '' });
    if (!key || !quote) return;
    const controller = new AbortController();
    const timer = setTimeout(() => {
      fetchQuote(quote.endpointKind, quote.request, controller.signal).then(
        (answer) => {
          if (controller.signal.aborted) return;
          const points = typeof answer?.estimatedPoints === 'number' && Number.isFinite(answer.estimatedPoints) ? answer.estimatedPoints : undefined;
          setState({ key, points, loading: false });
        },
        () => {
          if (!controller.signal.aborted) setState({ key, loading: false });
        },
      );
    }, quoteDelayMs);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
    // The key names the whole request.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  const current = state.key === key ? state : { loading: key !== '' };
  return pointEstimateView({ relay, points: 'points' in current ? current.points : undefined, loading: current.loading });
}
