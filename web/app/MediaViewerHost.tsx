// The page-wide media viewer host. The viewer obeys the work account's save policy, which lives
// with the messenger's code; that code is loaded only once something is shown, so the first paint
// does not wait for it (media only ever opens from the messenger page, which has it already).
import { lazy, Suspense } from 'react';
import { MediaViewerStore } from '../core/ui';

const SaveGuardedMediaViewer = lazy(() =>
  import('../settings').then((settings) => ({ default: settings.SaveGuardedMediaViewer })),
);

export function MediaViewerHost() {
  const open = MediaViewerStore((state) => state.items.length > 0);
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <SaveGuardedMediaViewer />
    </Suspense>
  );
}
