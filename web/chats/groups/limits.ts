// Lengths of what people type about a group.
export const TITLE_MAX = 64;
export const DESCRIPTION_MAX = 512;
