// Replaced at build time from config/deployment.json (or the VELMOR_API_BASE / VELMOR_MEDIA_HOST
// environment variables); the shell builds its content security policy from the same file.
declare const __VELMOR_API_BASE__: string;
declare const __VELMOR_MEDIA_HOST__: string;
