// What a name given to a folder or entry must be: not empty, no path separator, not "." or "..",
// at most 255 characters. The service refuses such names; the dialogs say so before sending.
export const MAX_NAME_LENGTH = 255

export type NameProblem = 'empty' | 'invalid' | 'too_long'

/** Why the (trimmed) name cannot be used, or null when it can. */
export function nameProblem(name: string): NameProblem | null {
  const trimmed = name.trim()
  if (trimmed === '') return 'empty'
  if (/[/\\]/.test(trimmed) || trimmed === '.' || trimmed === '..') return 'invalid'
  if ([...trimmed].length > MAX_NAME_LENGTH) return 'too_long'
  return null
}

/** The hint shown under a name field for a problem; an empty field shows none. */
export function nameProblemKey(problem: NameProblem | null): string | null {
  if (problem === 'invalid') return 'modals.new_folder.invalid_name'
  if (problem === 'too_long') return 'modals.new_folder.name_too_long'
  return null
}
