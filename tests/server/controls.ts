// Test controls: ways for a test to make the server misbehave on purpose.
import type { Reply, RouteContext } from './http';
import { apiError } from './http';

interface RestOverride {
  method: string;
  path: string;
  reply: Reply;
  /** How many matching requests it answers; Infinity until cleared. */
  remaining: number;
}

export class Controls {
  private restOverrides: RestOverride[] = [];
  /** Realtime handshakes to refuse (HTTP status) before accepting again; 0 = accept. */
  refuseHandshakes = 0;
  refuseHandshakeStatus = 401;

  /** Answers the next `times` REST requests to method+path with `reply` instead of the route. */
  overrideRest(method: string, path: string, reply: Reply, times = 1): void {
    this.restOverrides.push({ method: method.toUpperCase(), path, reply, remaining: times });
  }

  /** Shortcut: the next `times` requests answer 429 "rate_limited" with `retry_after` seconds. */
  rateLimitRest(method: string, path: string, retryAfterSec = 1, times = 1): void {
    this.overrideRest(method, path, apiError(429, 'rate_limited', 'slow down', retryAfterSec), times);
  }

  clearRest(): void {
    this.restOverrides = [];
  }

  takeRestOverride(ctx: RouteContext): Reply | undefined {
    const method = ctx.req.method ?? 'GET';
    const index = this.restOverrides.findIndex((o) => o.method === method && o.path === ctx.url.pathname);
    if (index < 0) return undefined;
    const override = this.restOverrides[index];
    override.remaining -= 1;
    if (override.remaining <= 0) this.restOverrides.splice(index, 1);
    return override.reply;
  }
}
