import { MediaViewer } from '../../core/ui';
import { toastSaveBlocked, useBlockSaveMedia } from './policies';

/** The page-wide media viewer under the company's save policy (nothing is blocked outside work accounts). */
export function SaveGuardedMediaViewer() {
  return <MediaViewer saveBlocked={useBlockSaveMedia()} onSaveBlocked={toastSaveBlocked} />;
}
