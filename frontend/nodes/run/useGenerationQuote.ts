// The live points quote of a node's request: asked 250 ms after the last change,
// one call alive per node, a cancelled call changing nothing.
import { useEffect, useRef, useState } from 'react';
import { fetchGenerationQuote, type GenerationQuote } from '../../generation/models/modelRoutes';
import type { QuoteRequest } from './requestPreview';

const quoteDelayMs = 250;

interface QuoteState {
  quote: GenerationQuote | null;
  isLoading: boolean;
}

/** `rebuildKey` names every input whose change asks again (prompt text, preview, model, settings). */
export function useGenerationQuote(request: QuoteRequest | null, rebuildKey: string, fetchQuote: typeof fetchGenerationQuote = fetchGenerationQuote): QuoteState {
  const [state, setState] = useState<QuoteState>({ quote: null, isLoading: request !== null });
  const latest = useRef({ request, fetchQuote });
  latest.current = { request, fetchQuote };
  const requestKey = request ? JSON.stringify(request) : '';
  useEffect(() => {
    const { request: asked, fetchQuote: fetcher } = latest.current;
    setState({ quote: null, isLoading: asked !== null });
    if (!asked) return;
    const controller = new AbortController();
    const timer = setTimeout(() => {
      fetcher(asked.endpointKind, asked.request, controller.signal).then(
        (quote) => {
          if (!controller.signal.aborted) setState({ quote, isLoading: false });
        },
        () => {
          if (!controller.signal.aborted) setState({ quote: null, isLoading: false });
        },
      );
    }, quoteDelayMs);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [requestKey, rebuildKey]);
  return state;
}
