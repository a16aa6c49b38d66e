// Whether a call is under way (any phase but idle), which forbids switching accounts. The call
// controller reports it here, so that the accounts code needs nothing from the calls module.
let callActive: () => boolean = () => false;

export function setCallActivity(isActive: () => boolean): void {
  callActive = isActive;
}

export function isCallActive(): boolean {
  return callActive();
}
