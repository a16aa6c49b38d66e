/** Rotating ring used while something loads. */
export function Spinner({ size = 22 }: { size?: number }) {
  return <span className="spinner" role="presentation" style={{ width: size, height: size }} />;
}
