// Full page loads go through here so that tests can watch them instead of navigating jsdom.
export const pageNavigation = {
  /** Loads `path` as a new document (an account switch reloads the page under the new account). */
  load(path: string): void {
    window.location.assign(path);
  },
  /** Reloads the document at its current address. */
  reload(): void {
    window.location.reload();
  },
};
