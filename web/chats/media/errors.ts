// The two failures that the screens tell apart from the rest: the server no longer has the file,
// and the phone has no copy either.

export class AttachmentExpired extends Error {
  constructor() {
    super('attachment expired');
    this.name = 'AttachmentExpired';
  }
}

export class NotOnPhone extends Error {
  constructor() {
    super('not on the phone');
    this.name = 'NotOnPhone';
  }
}

export const isExpired = (error: unknown): boolean => error instanceof AttachmentExpired;
export const isNotOnPhone = (error: unknown): boolean => error instanceof NotOnPhone;
