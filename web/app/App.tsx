import { RouterProvider } from 'react-router-dom';
import { ConfirmDialog, Toast } from '../core/ui';
import { MediaViewerHost } from './MediaViewerHost';
import { createAppRouter } from './routes';

const router = createAppRouter();

/**
 * The router beside the page-wide hosts (toast, media viewer, confirmation), which sit outside the
 * router and its error boundary so that they stay mounted across routes and keep working on the
 * error screen.
 */
export function App() {
  return (
    <>
      <RouterProvider router={router} />
      <Toast />
      <MediaViewerHost />
      <ConfirmDialog />
    </>
  );
}
