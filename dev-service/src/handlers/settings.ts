import type { Handler } from '../context.js'
import { json } from '../reply.js'

export const getClientSettings: Handler = ({ state }) => json(200, state.settings)
