// The broadcast socket: the Pusher protocol (version 7) as pusher-js speaks it, over WebSocket
// at /app/<app key> on the service's own port. Private channels are joined only with the
// signature the service's channel authorisation hands out: key ":" hex HMAC-SHA256 under the app
// secret of "<socket id>:<channel name>". Tests can drop every socket, refuse new ones, or make
// the server go silent (no handshake, no pong, no events).
import { createHmac, randomBytes, randomInt, timingSafeEqual } from 'node:crypto'
import type { IncomingMessage, Server } from 'node:http'
import type { Duplex } from 'node:stream'
import { WebSocket, WebSocketServer } from 'ws'

export const APP_PATH = /^\/app\/([^/?]+)$/
/** Seconds of quiet after which a client pings (the handshake's `activity_timeout`). */
export const DEFAULT_ACTIVITY_TIMEOUT_S = 30
/** Events kept for the admin view. */
const EVENT_LOG_SIZE = 500

export interface RealtimeFaults {
  /** New sockets are refused at the upgrade (HTTP 503). */
  refuse_connections: boolean
  /** The channel authorisation answers 403. */
  refuse_auth: boolean
  /** Nothing is sent: no handshake to new sockets, no pong, no events. */
  silent: boolean
}

export interface SentEvent {
  at: string
  channel: string
  event: string
  data: unknown
  /** Sockets subscribed to the channel that were sent it. */
  delivered: number
}

interface Client {
  socket: WebSocket
  socketId: string
  channels: Set<string>
  connectedAt: string
}

const frame = (event: string, data: unknown, channel?: string) =>
  JSON.stringify({ event, ...(channel ? { channel } : {}), data: JSON.stringify(data) })

const sameText = (a: string, b: string) => {
  const x = Buffer.from(a)
  const y = Buffer.from(b)
  return x.length === y.length && timingSafeEqual(x, y)
}

export class PusherServer {
  readonly faults: RealtimeFaults = { refuse_connections: false, refuse_auth: false, silent: false }
  activityTimeout = DEFAULT_ACTIVITY_TIMEOUT_S
  /** Upgrades asked for since the start, refused ones included. */
  upgradesTotal = 0
  /** Connections accepted since the start (handshakes tried). */
  connectsTotal = 0
  readonly events: SentEvent[] = []
  private readonly clients = new Set<Client>()
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 })

  constructor(
    readonly appKey: string,
    private readonly appSecret: string = randomBytes(24).toString('hex'),
  ) {}

  /** The channel signature for a socket, as the authorisation endpoint answers it. */
  sign(socketId: string, channel: string): string {
    const digest = createHmac('sha256', this.appSecret)
      .update(`${socketId}:${channel}`)
      .digest('hex')
    return `${this.appKey}:${digest}`
  }

  /** Takes the upgrades of /app/<key> on `server`; other upgrades are refused. */
  attach(server: Server): void {
    server.on('upgrade', (req: IncomingMessage, socket: Duplex, head: Buffer) => {
      const path = (req.url ?? '/').split('?', 1)[0]!
      const match = APP_PATH.exec(path)
      if (!match) return refuse(socket, 404, 'Not Found')
      this.upgradesTotal++
      if (this.faults.refuse_connections) return refuse(socket, 503, 'Service Unavailable')
      this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, match[1]!))
    })
  }

  private accept(socket: WebSocket, key: string): void {
    this.connectsTotal++
    if (key !== this.appKey) {
      socket.send(
        frame('pusher:error', { code: 4001, message: `App key ${key} not in this cluster` }),
      )
      socket.close(4001, 'Unknown app key')
      return
    }
    const client: Client = {
      socket,
      socketId: `${randomInt(1, 1e9)}.${randomInt(1, 1e9)}`,
      channels: new Set(),
      connectedAt: new Date().toISOString(),
    }
    this.clients.add(client)
    socket.on('close', () => this.clients.delete(client))
    socket.on('error', () => socket.terminate())
    socket.on('message', (raw) => this.receive(client, raw.toString()))
    if (!this.faults.silent) {
      this.send(
        client,
        frame('pusher:connection_established', {
          socket_id: client.socketId,
          activity_timeout: this.activityTimeout,
        }),
      )
    }
  }

  private send(client: Client, text: string): void {
    if (this.faults.silent || client.socket.readyState !== WebSocket.OPEN) return
    client.socket.send(text)
  }

  private receive(client: Client, text: string): void {
    let message: { event?: unknown; data?: unknown }
    try {
      message = JSON.parse(text)
    } catch {
      return this.send(client, frame('pusher:error', { code: null, message: 'Invalid JSON' }))
    }
    const data = typeof message.data === 'string' ? safeParse(message.data) : (message.data ?? {})
    const fields = (typeof data === 'object' && data !== null ? data : {}) as Record<
      string,
      unknown
    >
    switch (message.event) {
      case 'pusher:ping':
        return this.send(client, frame('pusher:pong', {}))
      case 'pusher:subscribe':
        return this.subscribe(client, fields)
      case 'pusher:unsubscribe':
        if (typeof fields.channel === 'string') client.channels.delete(fields.channel)
        return
      default:
        // Client events are not relayed here.
        return
    }
  }

  private subscribe(client: Client, fields: Record<string, unknown>): void {
    const channel = typeof fields.channel === 'string' ? fields.channel : ''
    if (!channel) {
      return this.send(client, frame('pusher:error', { code: null, message: 'No channel' }))
    }
    if (channel.startsWith('private-') || channel.startsWith('presence-')) {
      const auth = typeof fields.auth === 'string' ? fields.auth : ''
      if (!sameText(auth, this.sign(client.socketId, channel))) {
        return this.send(
          client,
          frame('pusher:error', {
            code: 4009,
            message: `Invalid signature: the subscription to ${channel} is refused`,
          }),
        )
      }
    }
    client.channels.add(channel)
    this.send(client, frame('pusher_internal:subscription_succeeded', {}, channel))
  }

  /** Sends an event to every socket on the channel; answers how many got it. */
  publish(channel: string, event: string, data: unknown): number {
    let delivered = 0
    if (!this.faults.silent) {
      const text = frame(event, data, channel)
      for (const client of this.clients) {
        if (!client.channels.has(channel) || client.socket.readyState !== WebSocket.OPEN) continue
        client.socket.send(text)
        delivered++
      }
    }
    this.events.push({ at: new Date().toISOString(), channel, event, data, delivered })
    if (this.events.length > EVENT_LOG_SIZE)
      this.events.splice(0, this.events.length - EVENT_LOG_SIZE)
    return delivered
  }

  /** Closes every socket at once, without a closing handshake (a lost connection). */
  dropAll(): number {
    const count = this.clients.size
    for (const client of this.clients) client.socket.terminate()
    this.clients.clear()
    return count
  }

  connections() {
    return [...this.clients].map((c) => ({
      socket_id: c.socketId,
      channels: [...c.channels],
      connected_at: c.connectedAt,
    }))
  }

  close(): void {
    this.dropAll()
    this.wss.close()
  }
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return {}
  }
}

function refuse(socket: Duplex, status: number, reason: string): void {
  socket.end(`HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`)
}
