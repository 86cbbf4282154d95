// Checks for values parsed from JSON: service answers and stored records. The one copy lives in
// `@vantory/utils`, which the workspace packages share.
export { isObject } from '@vantory/utils'
