import { RouterProvider } from 'react-router-dom';
import { Toast } from '../ui';
import { createAppRouter } from './routes';

const router = createAppRouter();

/** The router beside the page-wide hosts, which stay mounted across routes and errors. */
export function App() {
  return (
    <>
      <RouterProvider router={router} />
      <Toast />
    </>
  );
}
