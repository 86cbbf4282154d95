import { json, type Handler } from '../router.js'

export const getClientSettings: Handler = ({ state }) => json(200, state.settings)
