// The special folder kinds and the rules for what may be done with a drive entry. Pure
// functions of their arguments; nothing here talks to the service.
export * from './folderKinds'
export * from './rules'
export * from './names'
