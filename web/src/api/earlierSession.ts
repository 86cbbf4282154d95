/**
 * The answer to a request of an earlier session (signed out, or signed in again since it was
 * sent): the client hands it to the caller as this error, never as an answer or a failure of the
 * session now current. Callers drop it as they drop an answer for a view the user has left.
 */
export class EarlierSessionAnswer extends Error {
  constructor() {
    super('The answer belongs to an earlier session')
    this.name = 'EarlierSessionAnswer'
  }
}

export const isEarlierSessionAnswer = (error: unknown): error is EarlierSessionAnswer =>
  error instanceof EarlierSessionAnswer
