// What other features use of the drive besides its store and its views: the thumbnails, and the
// vault's biometric unlock that the settings and the sync wizard offer.
export { default as DriveThumbnail } from './thumbnails/DriveThumbnail.vue'
export { thumbnailService } from './thumbnails/thumbnailService'
export {
  BiometryType,
  checkBiometrics,
  disableBiometricUnlock,
  enableBiometricUnlock,
  getBiometricLabel,
  type BiometricStatus,
} from './vault/vaultBiometrics'
