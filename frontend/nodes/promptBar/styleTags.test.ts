import { describe, expect, it } from 'vitest';
import { splitStyleTags } from '../audio/audioSettings';
import { pointEstimateView } from './pointEstimate';
import { addCustomStyleTag, toggleStyleTag } from './styleTags';

const node = (audioStyle?: string) => ({ id: 'a', type: 'audio', audioStyle });

describe('style tags', () => {
  it('toggle and add keep the tags joined by ", "', () => {
    expect(splitStyleTags('流行，电子, 流行')).toEqual(['流行', '电子']);
    expect(toggleStyleTag(node('流行，电子, 流行'), 'audioStyle', '流行')).toEqual({ audioStyle: '电子' });
    expect(toggleStyleTag(node('电子'), 'audioStyle', ' 摇滚 ')).toEqual({ audioStyle: '电子, 摇滚' });
    expect(toggleStyleTag(node('电子'), 'audioStyle', '电子')).toEqual({ audioStyle: '' });
    expect(toggleStyleTag(node(), 'audioStyle', '  ')).toBeNull();
    expect(addCustomStyleTag(node('电子'), 'audioStyle', '  梦幻 ')).toEqual({ audioStyle: '电子, 梦幻' });
    expect(addCustomStyleTag(node('电子'), 'audioStyle', '电子')).toBeNull();
    expect(addCustomStyleTag({ id: 'a', type: 'audio', audioNegativeStyle: '噪声' }, 'audioNegativeStyle', '失真')).toEqual({ audioNegativeStyle: '噪声, 失真' });
  });
});

describe('point estimate', () => {
  it.each([
    [{ relay: true, points: 5, loading: true }, '自有', '使用自有中转，不扣星辰点'],
    [{ relay: false, points: 12, loading: false }, '≈12点', '所选线路预估 12 星辰点；生成完成后按上游实际用量结算'],
    [{ relay: false, loading: true }, '报价中', '正在读取所选线路报价'],
    [{ relay: false, loading: false }, '按实', '生成后按上游实际用量结算'],
  ])('%j', (state, text, title) => {
    expect(pointEstimateView(state)).toEqual({ text, title });
  });
});
