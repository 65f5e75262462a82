// Mounts the certification badge (with its panel) in every node box.
import { registerNodeFrameSlot } from '../frame/slots';
import { CertificationBadge } from './CertificationBadge';

registerNodeFrameSlot('certificationBadge', CertificationBadge);
