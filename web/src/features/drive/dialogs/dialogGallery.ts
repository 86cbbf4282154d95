// A page that shows one dialog of the drive, named by the address's fragment, over sample state,
// for the browser tests' screenshots (e2e/dialogs.e2e.ts). Not part of the application.
import '@/app/styles/main.css'
import type { DriveEntry, FolderTreeNode } from '@vantory/types'
import { createPinia } from 'pinia'
import { createApp, h, type Component } from 'vue'
import { useTransfersStore } from '@/features/transfers/transfersStore'
import { useDriveStore } from '../driveStore'
import FileRequestModal from '../share/FileRequestModal.vue'
import QuickLookModal from '../quicklook/QuickLookModal.vue'
import VaultLockModal from '../vault/VaultLockModal.vue'
import BatchRenameModal from './BatchRenameModal.vue'
import DeleteConfirmModal from './DeleteConfirmModal.vue'
import MoveToFolderModal from './MoveToFolderModal.vue'
import NewFolderModal from './NewFolderModal.vue'

const tree: FolderTreeNode[] = [
  {
    name: 'My Drive',
    children: [
      {
        id: 1,
        name: 'Projects',
        children: [
          { id: 2, name: 'Website redesign', children: [{ id: 3, name: 'Assets' }] },
          { id: 4, name: 'Quarterly reports', children: [] },
        ],
      },
      { id: 5, name: 'Photos', children: [{ id: 6, name: 'Holidays 2024' }] },
      { id: 7, name: 'Invoices', children: [] },
    ],
  },
]
const selection: DriveEntry[] = [
  { id: 11, name: 'beach.jpg', type: 'file', size: 1 },
  { id: 12, name: 'sunset.jpg', type: 'file', size: 1 },
  { id: 13, name: 'family dinner.png', type: 'file', size: 1 },
  { id: 14, name: 'notes.txt', type: 'file', size: 1 },
]
const file = (isProtected = false) => ({
  id: 11,
  name: isProtected ? 'Camera Uploads' : 'beach.jpg',
  type: isProtected ? ('folder' as const) : ('file' as const),
  isProtected,
})

const pdf: DriveEntry = {
  id: 21,
  name: 'Balance sheet.pdf',
  type: 'pdf',
  size: 48_000,
  hash: 'h21',
}
/** Where the quick look's PDF is saved: long enough to wrap. */
export const SAVED_PDF_PATH =
  '/home/alexandra/Documents/Quarterly-reports-2025/Financial-statements/Consolidated-balance-sheet-final.pdf'

const views: Record<string, [Component, Record<string, unknown>]> = {
  'new-folder': [NewFolderModal, { show: true }],
  move: [
    MoveToFolderModal,
    { show: true, itemIdsToMove: [2], itemsDescription: 'Website redesign' },
  ],
  'delete-trash': [DeleteConfirmModal, { item: file(), isTrashMode: false }],
  'delete-permanent': [DeleteConfirmModal, { item: file(), isTrashMode: true }],
  'delete-protected': [DeleteConfirmModal, { item: file(true), isTrashMode: false }],
  'batch-rename': [BatchRenameModal, { show: true, items: selection }],
  'vault-setup': [VaultLockModal, { show: true }],
  'vault-unlock': [VaultLockModal, { show: true }],
  'file-request': [
    FileRequestModal,
    { show: true, preselectedFolder: { id: 7, name: 'Invoices', type: 'folder' } },
  ],
  'quick-look-pdf': [QuickLookModal, { show: true, file: pdf, files: [pdf] }],
}

const name = location.hash.slice(1)
const [component, props] = views[name] ?? views['new-folder']!

// The shell's biometric service, enrolled, for the unlock keypad's biometric keys; its opener for
// the quick look's saved PDF.
const shellAnswers: Record<string, Record<string, unknown>> = {
  'vault-unlock': {
    'plugin:biometric|status': { isAvailable: true, biometryType: 1 },
    'plugin:biometric|has_data': true,
  },
  'quick-look-pdf': { 'plugin:opener|open_path': null },
}
const answers = shellAnswers[name]
if (answers) {
  Object.defineProperty(window, '__VANTORY_IPC__', {
    value: Object.freeze({
      windowLabel: 'main',
      platform: 'linux',
      invoke: async (cmd: string) => answers[cmd] ?? null,
      listen: () => () => {},
      emit: async () => {},
      emitTo: async () => {},
    }),
  })
}

const app = createApp({ render: () => h(component, props) })
app.use(createPinia())
const drive = useDriveStore()
drive.folderTree = tree
drive.vaultHasPin = name !== 'vault-setup'
// Sample state only: the page talks to no service.
drive.fetchTree = async () => true
if (name === 'quick-look-pdf') {
  // Saved at once where a long path leads.
  const transfers = useTransfersStore()
  transfers.downloadFile = async () => {
    transfers.queue = [
      {
        id: 'd1',
        name: pdf.name!,
        size: 48_000,
        progress: 100,
        status: 'completed',
        direction: 'download',
        localPath: SAVED_PDF_PATH,
      },
    ]
    return 'd1'
  }
}
app.mount('#app')
