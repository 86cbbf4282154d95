/** Resolves after `ms`. Unref'd, so a delayed answer never keeps a stopping process alive. */
export const sleep = (ms: number) =>
  new Promise<void>((resolve) => {
    setTimeout(resolve, ms).unref()
  })
