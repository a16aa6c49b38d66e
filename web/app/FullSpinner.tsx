import { Spinner } from '../core/ui';

/** A spinner centred in the full height of the page. */
export function FullSpinner() {
  return (
    <div style={{ height: '100vh', display: 'grid', placeItems: 'center' }} data-testid="page-spinner">
      <Spinner />
    </div>
  );
}
