// While the phone is sending the history, closing or reloading the page asks the user first.

function askBeforeLeaving(event: BeforeUnloadEvent): void {
  event.preventDefault();
  // Older engines (the shell's among them) ask only when a return value is set.
  event.returnValue = '';
}

let installed = false;

export function setLeaveGuard(on: boolean): void {
  if (on === installed || typeof window === 'undefined') return;
  installed = on;
  if (on) window.addEventListener('beforeunload', askBeforeLeaving);
  else window.removeEventListener('beforeunload', askBeforeLeaving);
}
