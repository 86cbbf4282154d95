// The guided tour: the builder over driver.js and the main window's tour.
export {
  buildTourDriver,
  escapeMarkup,
  tourTitleMarkup,
  TOUR_OVERLAY_COLOR,
  TOUR_POPOVER_CLASS,
  type TourDriver,
  type TourOptions,
  type TourStep,
} from './buildTourDriver'
export {
  AUTO_START_DELAY_MS,
  configureDesktopTour,
  DESKTOP_TOUR_STEPS,
  useDesktopTour,
  type DesktopTourHost,
} from './desktopTour'
