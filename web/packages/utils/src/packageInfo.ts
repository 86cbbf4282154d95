/** The front end's package manifest, compiled in by the build with the application's version. */
export interface AppPackageInfo {
  name: string
  version: string
  private: boolean
  type: string
  scripts: Record<string, string>
  dependencies: Record<string, string>
  devDependencies: Record<string, string>
  optionalDependencies: Record<string, string>
}

declare const __VANTORY_PACKAGE_INFO__: AppPackageInfo

export const appPackageInfo: Readonly<AppPackageInfo> = Object.freeze(__VANTORY_PACKAGE_INFO__)
