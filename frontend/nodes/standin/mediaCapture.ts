// The address a media element can play.

export { playableMediaUrl } from '../../store/media/playableMedia';
